#pragma once

#include <QString>
#include <QStringView>
#include <vector>

/// A parsed JSON value that keeps what the service needs and Qt's JSON classes lose: object keys in their
/// written order (duplicates included) and numbers as their written text.
///
/// Lookups by key ignore letter case and take the first matching key. Reading follows the service's
/// lenient rules: a string reads as its characters, any other value as its JSON text, a missing key as
/// empty text.
class JsonValue
{
public:
    enum class Type {
        Null,
        False,
        True,
        Number,
        String,
        Array,
        Object,
    };

    JsonValue() = default;

    enum class Status {
        Ok,
        Invalid, ///< a syntax error, or nesting deeper than maxDepth()
        TooLarge, ///< more values than the limit: the text would need more memory than a request may take
    };

    /// Parses one JSON text. Every scalar, array and object counts as one value; each takes about 100 bytes.
    /// @param text the JSON text; nothing but blanks may follow the value
    /// @param error set to a short English description of the first fault, when not null
    /// @param maxValues the most values the text may hold
    /// @return Ok when @p text is one JSON value; on failure the value is left Null
    Status read(QStringView text, QString* error = nullptr, qint64 maxValues = defaultMaxValues());
    /// @return read(text, error) == Status::Ok
    bool parse(QStringView text, QString* error = nullptr);
    static constexpr int maxDepth()
    {
        return 512;
    }
    static constexpr qint64 defaultMaxValues()
    {
        return 16000000;
    }

    Type type() const
    {
        return m_type;
    }
    bool isObject() const
    {
        return m_type == Type::Object;
    }
    bool isArray() const
    {
        return m_type == Type::Array;
    }
    bool isString() const
    {
        return m_type == Type::String;
    }

    /// @return a string's characters, a number's written text, or the JSON text of anything else.
    QString text() const;
    /// @return the value written as compact JSON (keys in their order, numbers as written).
    QString toJson() const;
    void appendJson(QString& out) const;

    /// Array elements, or an object's values in key order.
    const std::vector<JsonValue>& items() const
    {
        return m_items;
    }
    /// An object's keys, parallel to items(); empty for other types.
    const std::vector<QString>& keys() const
    {
        return m_keys;
    }

    /// @return the first member whose key equals @p key ignoring case, or nullptr (also for non-objects).
    const JsonValue* member(QStringView key) const;
    /// @return the member read as text; empty when it is missing.
    QString memberText(QStringView key) const;
    /// @return the member as a 32-bit integer: a number or a text holding a decimal integer; otherwise
    ///         @p fallback.
    int memberInt(QStringView key, int fallback) const;
    /// @return true or false for a boolean or the texts "true"/"false" in any case; otherwise false.
    bool memberBool(QStringView key) const;

private:
    friend class JsonTreeBuilder;

    Type m_type = Type::Null;
    QString m_text; ///< String: its characters; Number: its written text; empty otherwise
    std::vector<JsonValue> m_items;
    std::vector<QString> m_keys;
};
