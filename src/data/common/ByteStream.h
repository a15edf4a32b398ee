#pragma once

// Little-endian writing and bounds-checked reading of the data area's binary forms (packets, parcels).

#include <QByteArray>
#include <QtEndian>
#include <cstring>
#include <string>

/// Appends fixed-size little-endian values and raw bytes to a growing buffer.
class ByteWriter
{
public:
    template <typename T> void put(T value)
    {
        const T little = qToLittleEndian(value);
        m_out.append(reinterpret_cast<const char*>(&little), sizeof little);
    }
    void putBytes(const char* data, size_t size)
    {
        m_out.append(data, qsizetype(size));
    }
    /// A u32 length followed by the bytes.
    void putBlock(const QByteArray& bytes)
    {
        put<quint32>(quint32(bytes.size()));
        putBytes(bytes.constData(), size_t(bytes.size()));
    }
    QByteArray& buffer()
    {
        return m_out;
    }
    /// @return the bytes written, shared with the writer (no copy).
    QByteArray toByteArray() const
    {
        return m_out;
    }

private:
    QByteArray m_out;
};

/// Reads what ByteWriter wrote. Every read checks the bytes left first and fails instead of running past
/// the end, so a damaged length can never make a caller allocate more than the input holds.
class ByteReader
{
public:
    explicit ByteReader(const QByteArray& bytes)
        : m_p(bytes.constData())
        , m_end(bytes.constData() + bytes.size())
    {
    }

    qsizetype remaining() const
    {
        return m_end - m_p;
    }
    template <typename T> bool get(T* value)
    {
        if (remaining() < qsizetype(sizeof(T))) {
            return false;
        }
        T raw;
        std::memcpy(&raw, m_p, sizeof raw);
        *value = qFromLittleEndian(raw);
        m_p += sizeof raw;
        return true;
    }
    /// @return the next @p size bytes, or nullptr when fewer are left
    const char* take(qsizetype size)
    {
        if (size < 0 || remaining() < size) {
            return nullptr;
        }
        const char* at = m_p;
        m_p += size;
        return at;
    }
    /// Reads a u32 length and that many bytes. @return false when the length runs past the end
    bool getBlock(QByteArray* bytes)
    {
        quint32 size = 0;
        if (!get(&size)) {
            return false;
        }
        const char* data = take(qsizetype(size));
        if (!data) {
            return false;
        }
        *bytes = QByteArray(data, qsizetype(size));
        return true;
    }

private:
    const char* m_p;
    const char* m_end;
};
