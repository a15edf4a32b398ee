#pragma once

#include <QString>

/// One reader library opened by name: "lib<stem>.so" in the program folder (or the folder given to
/// setSearchFolder) first, then through the system's library search. The messages call it "<stem>.dll", as the readers'
/// users know it.
///
/// The library stays loaded for the object's life and is released by the destructor. Not copyable.
/// Loading is thread-safe; a library that failed to load is looked up afresh by the next object.
class VendorLibrary
{
public:
    explicit VendorLibrary(const QString& stem);

    /// Makes the libraries of @p folder win over the library path, in place of the program folder (the reader
    /// module searches Korvane's folder). An empty text restores the program folder.
    static void setSearchFolder(const QString& folder);
    /// @return the folder searched first.
    static QString searchFolder();
    ~VendorLibrary();

    VendorLibrary(const VendorLibrary&) = delete;
    VendorLibrary& operator=(const VendorLibrary&) = delete;

    bool isLoaded() const
    {
        return m_handle != nullptr;
    }
    /// @return "<stem>.dll".
    QString dllName() const;
    /// @return the address of @p symbol, or nullptr when the library lacks it (or is not loaded).
    void* resolve(const char* symbol) const;
    /// @return resolve() as a function pointer of type F.
    template <typename F> F function(const char* symbol) const
    {
        return reinterpret_cast<F>(resolve(symbol));
    }

    /// @return "加载<stem>.dll失败！\r\n错误码：0", the message of a library that cannot be loaded.
    QString loadErrorText() const;
    /// @return "加载<stem>.dll中的函数失败！\r\n错误提示：" and the missing function's name.
    QString functionErrorText(const char* symbol) const;

private:
    QString m_stem;
    void* m_handle = nullptr;
};
