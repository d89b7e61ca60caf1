#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <deque>
#include <memory>
#include <vector>

// Finds the first complete top-level XML element in a window of received
// bytes. The presenter sends one element per message with no length prefix,
// so an element is complete only once the XML reader has seen its end tag;
// for the names given to setStartTagMessages() the start tag alone is the
// message, complete as soon as its ">" has come.
//
// The scanner is resumable: when the window holds an incomplete element it
// keeps its reader, and the next scan() over the same window (now longer)
// continues where it stopped instead of re-reading the bytes. That keeps a
// message arriving in many segments linear in its size.
//
// Malformed input is dropped up to the next "<" and scanned again from
// there, which could read the same bytes once per "<" in them. Two things
// keep that linear: a pass decides as soon as the reader does (the reader is
// handed the bytes a piece of markup at a time, not up to the next ">"), and
// the start tags of an element that was found to run into an error are
// remembered, so that a later pass that reaches one of them gives up at once
// instead of reading on to the same error.
//
// A document type declaration starts no message either: the presenter sends
// none, the reader's handling of one depends on how its bytes reach it, and
// its entities could turn later bytes into markup. It is dropped like other
// malformed bytes.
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
    // is unchanged; the caller must reset() after removing any bytes. One
    // scanner serves one stream: data only grows at its end and loses bytes
    // at its front (reported through rebase()).
    Result scan(const QByteArray& data, int windowStart);
    // Top-level elements of these names end with their start tag; what
    // follows the start tag is framed as the next bytes of the stream.
    void setStartTagMessages(const QSet<QString>& names) { startTagMessages = names; }
    // Off: every pass reads its bytes afresh, also those an earlier pass has
    // shown to run into an error. The outcome is the same either way; tests
    // compare the two.
    void setRememberMalformed(bool on);
    void reset();
    // The caller removed `removed` bytes before the window.
    void rebase(int removed);

    // Bytes decoded for the reader or searched for markup so far. Framing
    // must do work in proportion to the bytes received, whatever they hold.
    qint64 work() const { return workDone; }

private:
    struct Doomed {
        qint64 at;  // stream position of the start tag
        // The fact holds for a pass in which no element around the start tag
        // declares one of these prefixes (those the error depends on).
        QStringList prefixes;
    };
    bool feedMore(const char* base, int limit, bool final);
    int byteOf(qint64 unit) const;
    Result malformed(const char* base, int available) const;
    // The element that began at `begin`, up to the byte `end`; resets the
    // scan.
    Result element(const char* base, int available, int end);
    // A malformed outcome. With a condition, the start tags still open run
    // into it too and are remembered under that condition. Resets the scan.
    Result failed(const char* base, int available, const QStringList* condition);
    // The namespace prefixes the reader's error may depend on.
    QStringList errorPrefixes(const char* base);
    const Doomed* doomedAt(int tagBegin);
    void rememberDoomed(const QStringList& condition);

    QSet<QString> startTagMessages;
    std::unique_ptr<QXmlStreamReader> reader;
    bool readerUsed = false;
    bool readerKeepsDeclarations = false;
    bool active = false;
    int windowStart = 0;
    // The reader counts positions in UTF-16 units; messages are cut at byte
    // positions (relative to the window). Where the two differ, an anchor
    // marks a unit and its byte; from there on they advance together until
    // the next anchor.
    struct Anchor {
        int unit;
        int byte;
    };
    std::vector<Anchor> anchors;
    int decodedUnits = 0;
    int decodedBytes = 0;
    // No byte of the window before this one, from decodedBytes on, can end
    // a piece of markup: the next read need not search them again.
    int searchedTo = 0;
    // Where the data holds its first NUL at or after the window (-1: none
    // before nulSearchedTo). Kept across passes, in positions of the data.
    int firstNul = -1;
    int nulSearchedTo = 0;
    int depth = 0;
    QString name;
    int begin = 0;
    int startTagEnd = 0;
    qint64 lastTokenEndUnit = 0;

    // Start tags, as positions in the stream (bytes removed before the data
    // plus the position in the data), whose element is known to run into an
    // error before it can end: a pass that reaches one of them as a start
    // tag is malformed too. From a start tag on, every pass sees the same
    // tags, and so the same nesting, up to the same error. Only an error
    // about a namespace prefix can depend on what came before the start tag:
    // such a fact holds where no enclosing element declares the prefix.
    bool rememberMalformed = true;
    std::deque<Doomed> doomed;  // ascending
    size_t doomedCursor = 0;
    qint64 removedBefore = 0;
    // Starts of the start tags open in this pass, and the prefixes their
    // elements declare.
    std::vector<int> openTags;
    QHash<QString, int> declared;
    std::vector<std::pair<int, QStringList>> declaring;  // depth, prefixes
    bool contextFree = true;                             // no entity reference in this pass

    qint64 workDone = 0;
};
