/*
 * Opens one reader library with dlopen and keeps its handle until the destructor closes it. The
 * file is tried as lib<stem>.so in the search folder, then by bare name so the system loader
 * searches its own paths. A process-wide search folder, guarded by a mutex, replaces the program
 * folder while it is non-empty. Symbols come from dlsym, and the error texts name the library as
 * <stem>.dll.
 */
#include "readers/loader/VendorLibrary.h"

#include "platform/core/AppPaths.h"

#include <QFileInfo>
#include <QMutex>
#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace
{
QMutex s_folderMutex;
QString s_folder; // guarded by s_folderMutex
} // namespace

void VendorLibrary::setSearchFolder(const QString& folder)
{
    const QMutexLocker lock(&s_folderMutex);
    s_folder = folder;
}

QString VendorLibrary::searchFolder()
{
    {
        const QMutexLocker lock(&s_folderMutex);
        if (!s_folder.isEmpty()) {
            return s_folder;
        }
    }
    return AppPaths::programDir();
}

VendorLibrary::VendorLibrary(const QString& stem)
    : m_stem(stem)
{
    const QString fileName = u"lib"_s + stem + u".so"_s;
    const QString local = searchFolder() + u'/' + fileName;
    if (QFileInfo::exists(local)) {
        // RTLD_NOW binds every symbol at load, so a library with unresolved symbols fails here
        // rather than at a later call.
        m_handle = ::dlopen(QFile::encodeName(local).constData(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!m_handle) {
        m_handle = ::dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
    }
}

VendorLibrary::~VendorLibrary()
{
    if (m_handle) {
        ::dlclose(m_handle);
    }
}

QString VendorLibrary::dllName() const
{
    return m_stem + u".dll"_s;
}

void* VendorLibrary::resolve(const char* symbol) const
{
    return m_handle ? ::dlsym(m_handle, symbol) : nullptr;
}

QString VendorLibrary::loadErrorText() const
{
    // The loader's result is a null handle here, so the code is always 0.
    return u"加载"_s + dllName() + u"失败！\r\n错误码：0"_s;
}

QString VendorLibrary::functionErrorText(const char* symbol) const
{
    return u"加载"_s + dllName() + u"中的函数失败！\r\n错误提示：找不到函数"_s + QString::fromLatin1(symbol);
}
