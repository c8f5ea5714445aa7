#pragma once
// The note service's call format: a strict binary encoding of calls, replies and structures
// (big-endian integers, length-prefixed strings, structures as typed fields ended by a stop byte).
//
// Values are kept as a small tree (`edam::Value`): a structure is a map from field id to value, a
// list keeps its element type. Decoding reads untrusted bytes: every length is checked against
// what is left, nesting is limited, and any fault gives an error text instead of a value.
//
// Threads: plain values; any thread.
#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace edam {

enum class WireType : quint8 {
    Stop = 0,
    Bool = 2,
    Byte = 3,
    Double = 4,
    I16 = 6,
    I32 = 8,
    I64 = 10,
    String = 11,
    Struct = 12,
    Map = 13,
    Set = 14,
    List = 15,
};

enum class MessageType : qint32 { Call = 1, Reply = 2, Exception = 3, Oneway = 4 };

struct Value;
using Struct = std::map<qint16, Value>;

struct Value {
    WireType type = WireType::Stop;
    qint64 integer = 0; // Bool, Byte, I16, I32, I64
    double real = 0;
    QByteArray bytes;                  // String (text or binary)
    std::shared_ptr<Struct> fields;    // Struct
    WireType elementType = WireType::Stop; // List and Set
    std::vector<Value> items;          // List and Set; Map as key, value, key, value...
    WireType keyType = WireType::Stop; // Map

    static Value boolean(bool b) { return scalar(WireType::Bool, b ? 1 : 0); }
    static Value i16(qint16 v) { return scalar(WireType::I16, v); }
    static Value i32(qint32 v) { return scalar(WireType::I32, v); }
    static Value i64(qint64 v) { return scalar(WireType::I64, v); }
    static Value scalar(WireType type, qint64 v)
    {
        Value out;
        out.type = type;
        out.integer = v;
        return out;
    }
    static Value string(const QString& s);
    static Value binary(const QByteArray& b);
    static Value structure(Struct s);
    static Value list(WireType elementType, std::vector<Value> items);
    static Value stringList(const QStringList& strings);

    QString text() const { return QString::fromUtf8(bytes); }
    const Struct& structure() const;
};

// Field helpers of decoded structures: nullopt when the field is absent or of another type.
std::optional<qint64> integerField(const Struct& s, qint16 id);
std::optional<bool> boolField(const Struct& s, qint16 id);
std::optional<QString> stringField(const Struct& s, qint16 id);
std::optional<QByteArray> binaryField(const Struct& s, qint16 id);
const Struct* structField(const Struct& s, qint16 id);
const std::vector<Value>* listField(const Struct& s, qint16 id, WireType elementType);
std::optional<QStringList> stringListField(const Struct& s, qint16 id);

struct Message {
    QString name;
    MessageType type = MessageType::Call;
    qint32 sequenceId = 0;
    Struct body; // the arguments of a call, the result of a reply
};

QByteArray encodeMessage(const Message& message);
QByteArray encodeStruct(const Struct& s);
// Null on success, else what was wrong with the bytes.
struct DecodeLimits {
    int maxDepth = 64;
    qint64 maxElements = 1'000'000; // per list, set or map
};
std::optional<Message> decodeMessage(const QByteArray& bytes, QString* error, DecodeLimits limits = {});
std::optional<Struct> decodeStruct(const QByteArray& bytes, QString* error, DecodeLimits limits = {});

} // namespace edam
