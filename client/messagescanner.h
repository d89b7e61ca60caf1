#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QXmlStreamReader>
#include <memory>
#include <vector>

// Finds the first complete top-level XML element in a window of received
// bytes. The presenter sends one element per message with no length prefix,
// so an element is complete only once the XML reader has seen its end tag;
// for the names given to setStartTagMessages() the start tag alone is the
// message, complete as soon as its ">" has come.
//
// The scanner is resumable: when the window holds an incomplete element it
// keeps its reader and decoded text, and the next scan() over the same window
// (now longer) continues where it stopped instead of re-reading the bytes.
// That keeps a message arriving in many segments linear in its size.
class MessageScanner {
public:
    enum class Outcome {
        NeedMore,   // no complete element yet; the window must grow
        Element,    // a complete top-level element
        Malformed,  // the head of the window can never become an element
    };

    struct Result {
        Outcome outcome = Outcome::NeedMore;
        QString name;         // local name of the element (Outcome::Element)
        int begin = 0;        // byte of the "<" opening the start tag
        int startTagEnd = 0;  // byte just after the start tag
        int end = 0;          // byte just after the message: its end tag, or its start tag
        int consumed = 0;     // bytes of the window that leave the buffer
    };

    MessageScanner();
    ~MessageScanner();
    MessageScanner(const MessageScanner&) = delete;
    MessageScanner& operator=(const MessageScanner&) = delete;

    // Scans data[windowStart, data.size()). Positions in the result are
    // relative to windowStart. A pending scan resumes only when windowStart
    // is unchanged; the caller must reset() after removing any bytes.
    Result scan(const QByteArray& data, int windowStart);
    // Top-level elements of these names end with their start tag; what
    // follows the start tag is framed as the next bytes of the stream.
    void setStartTagMessages(const QSet<QString>& names) { startTagMessages = names; }
    void reset();
    // The caller removed `removed` bytes before the window.
    void rebase(int removed);

private:
    bool feedMore(const char* base, int limit, bool final);
    int byteOf(qint64 unit) const;
    Result malformed(const char* base, int available) const;
    // The element that began at beginUnit, up to endUnit; resets the scan.
    Result element(const char* base, int available, qint64 endUnit);

    QSet<QString> startTagMessages;
    std::unique_ptr<QXmlStreamReader> reader;
    bool active = false;
    int windowStart = 0;
    // Decoded text handed to the reader, and the byte (relative to the
    // window) at which each of its UTF-16 units starts. The reader counts
    // positions in UTF-16 units; messages are cut at byte positions.
    QString text;
    std::vector<int> unitByte;
    int decodedBytes = 0;
    // Where the data holds its first NUL at or after the window (-1: none
    // before nulSearchedTo). Kept across passes, in positions of the data.
    int firstNul = -1;
    int nulSearchedTo = 0;
    bool inElement = false;
    int depth = 0;
    QString name;
    qint64 beginUnit = 0;
    qint64 startTagEndUnit = 0;
};
