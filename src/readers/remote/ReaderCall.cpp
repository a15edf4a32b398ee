#include "readers/remote/ReaderCall.h"

#include <QDataStream>
#include <QIODevice>

namespace
{
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_4;
constexpr quint8 kLastOp = ReaderCall::ReadOSVersion;
} // namespace

QByteArray ReaderCall::encode() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << quint8(op) << args;
    return bytes;
}

bool ReaderCall::decode(const QByteArray& bytes, ReaderCall& call)
{
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    quint8 op = 0;
    in >> op >> call.args;
    if (in.status() != QDataStream::Ok || op > kLastOp) {
        return false;
    }
    call.op = static_cast<Op>(op);
    return true;
}

QByteArray ReaderResult::encode() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << ok << error << values;
    return bytes;
}

bool ReaderResult::decode(const QByteArray& bytes, ReaderResult& result)
{
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    in >> result.ok >> result.error >> result.values;
    return in.status() == QDataStream::Ok;
}
