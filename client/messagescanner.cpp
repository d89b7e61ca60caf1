#include "messagescanner.h"

#include <algorithm>
#include <cstring>

namespace {

// The first read of a pass is small: most messages are a few hundred bytes,
// and decoding the whole buffer for each of them would make a segment full
// of messages quadratic. Later reads double.
constexpr int kFirstChunk = 256;

constexpr char16_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

}  // namespace

MessageScanner::MessageScanner() = default;
MessageScanner::~MessageScanner() = default;

void MessageScanner::reset() {
    // The reader is kept and cleared: setting one up costs more than framing
    // a small message.
    if (reader) reader->clear();
    active = false;
    text.clear();
    unitByte.clear();
    decodedBytes = 0;
    inElement = false;
    depth = 0;
    name.clear();
    beginUnit = 0;
    startTagEndUnit = 0;
}

void MessageScanner::rebase(int removed) {
    windowStart -= removed;
    if (firstNul >= 0 && firstNul < removed) {
        firstNul = -1;  // gone with the removed bytes; search again
        nulSearchedTo = 0;
    } else {
        if (firstNul >= 0) firstNul -= removed;
        nulSearchedTo = std::max(0, nulSearchedTo - removed);
    }
}

int MessageScanner::byteOf(qint64 unit) const {
    if (unit < 0) return 0;
    if (unit >= static_cast<qint64>(unitByte.size())) return decodedBytes;
    return unitByte[static_cast<size_t>(unit)];
}

// Hands the reader the next bytes of the window, decoded as UTF-8.
//
// The reader is only ever paused just after a ">" (or at a NUL, after which
// nothing can follow). Every element ends with ">", so waiting for one loses
// nothing, and the reader then never stops inside a multi-byte character or
// part-way into markup: whether a message is taken or found malformed does not
// depend on how TCP cut the stream into reads.
//
// Invalid sequences become U+FFFD (one per maximal invalid subpart), so that
// every byte keeps its place in the position map.
bool MessageScanner::feedMore(const char* base, int limit, bool final) {
    int pos = decodedBytes;
    if (pos >= limit) return false;
    // Each read at least doubles what the pass has decoded: linear overall.
    const int target = pos + std::min(std::max(kFirstChunk, pos), limit - pos);
    int chunkEnd = -1;
    for (int i = target - 1; i >= pos; --i) {
        if (base[i] == '>') {
            chunkEnd = i + 1;
            break;
        }
    }
    if (chunkEnd < 0 && target < limit) {
        const void* gt = std::memchr(base + target, '>', static_cast<size_t>(limit - target));
        if (gt) chunkEnd = static_cast<int>(static_cast<const char*>(gt) - base) + 1;
    }
    if (chunkEnd < 0) {
        if (!final) return false;  // no ">" yet: nothing can complete
        chunkEnd = limit;
    }

    const auto* bytes = reinterpret_cast<const unsigned char*>(base);
    QString chunk;
    chunk.reserve(chunkEnd - pos);
    while (pos < chunkEnd) {
        const int start = pos;
        const unsigned char c = bytes[pos];
        char32_t cp = 0;
        int need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            need = 2;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            need = 3;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            need = -1;
        }
        ++pos;
        bool valid = need >= 0;
        // The chunk ends after ">" or at the end of what can ever come, so a
        // sequence cut off by its end is invalid, not incomplete.
        for (int i = 0; valid && i < need; ++i) {
            const unsigned char d = pos < chunkEnd ? bytes[pos] : 0;
            if (i == 0 ? (d < lo || d > hi) : !isContinuation(d)) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (d & 0x3F);
            ++pos;
        }
        if (!valid) cp = kReplacement;
        if (cp >= 0x10000) {
            chunk += QChar(QChar::highSurrogate(cp));
            chunk += QChar(QChar::lowSurrogate(cp));
            unitByte.push_back(start);
            unitByte.push_back(start);
        } else {
            chunk += QChar(static_cast<char16_t>(cp));
            unitByte.push_back(start);
        }
    }
    decodedBytes = pos;
    text += chunk;
    reader->addData(chunk);
    return true;
}

MessageScanner::Result MessageScanner::malformed(const char* base, int available) const {
    // Nothing at the head can be framed any more. Drop up to the next "<"
    // so that one broken message does not stall every message after it.
    Result r;
    r.outcome = Outcome::Malformed;
    const void* lt = available > 1 ? std::memchr(base + 1, '<', static_cast<size_t>(available - 1)) : nullptr;
    r.consumed = lt ? static_cast<int>(static_cast<const char*>(lt) - base) : available;
    return r;
}

MessageScanner::Result MessageScanner::element(const char* base, int available, qint64 endUnit) {
    Result r;
    r.outcome = Outcome::Element;
    r.name = name;
    r.begin = byteOf(beginUnit);
    r.startTagEnd = byteOf(startTagEndUnit);
    r.end = byteOf(endUnit);
    r.consumed = r.end;
    const bool sane = r.begin < r.startTagEnd && r.startTagEnd <= r.end && r.end <= available && base[r.begin] == '<' &&
                      base[r.startTagEnd - 1] == '>' && base[r.end - 1] == '>';
    if (!sane) r = malformed(base, available);
    reset();
    return r;
}

MessageScanner::Result MessageScanner::scan(const QByteArray& data, int start) {
    if (active && start != windowStart) reset();
    if (!active) {
        reset();
        if (!reader) reader = std::make_unique<QXmlStreamReader>();
        active = true;
        windowStart = start;
    }

    const char* base = data.constData() + windowStart;
    const int available = data.size() - windowStart;
    // The reader sees the bytes up to the first NUL; a NUL cannot occur in
    // XML, so an element that reaches it can never complete. The search
    // result outlives the pass: each byte is searched once, not once per
    // message.
    if (firstNul >= 0 && firstNul < windowStart) {
        firstNul = -1;
        nulSearchedTo = windowStart;
    }
    nulSearchedTo = std::max(nulSearchedTo, windowStart);
    if (firstNul < 0 && nulSearchedTo < data.size()) {
        const void* nul =
            std::memchr(data.constData() + nulSearchedTo, 0, static_cast<size_t>(data.size() - nulSearchedTo));
        if (nul) firstNul = static_cast<int>(static_cast<const char*>(nul) - data.constData());
        nulSearchedTo = data.size();
    }
    const int nulAt = firstNul >= 0 ? firstNul - windowStart : -1;
    const int limit = nulAt >= 0 ? nulAt : available;
    const bool final = nulAt >= 0;

    // Only markup can start a message. Anything else (a stray byte-order
    // mark too) is dropped at once: the reader would wait for the next "<"
    // to report it, and what is dropped would then depend on how the bytes
    // were cut into reads.
    if (decodedBytes == 0 && text.isEmpty() && available > 0) {
        switch (static_cast<unsigned char>(base[0])) {
            case '<':
            case ' ':
            case '\t':
            case '\r':
            case '\n':
                break;
            default: {
                Result r = malformed(base, available);
                reset();
                return r;
            }
        }
    }

    for (;;) {
        const QXmlStreamReader::TokenType token = reader->readNext();
        switch (token) {
            case QXmlStreamReader::Invalid:
                if (reader->error() == QXmlStreamReader::PrematureEndOfDocumentError) {
                    if (feedMore(base, limit, final)) continue;
                    if (final && decodedBytes >= limit) {
                        Result r = malformed(base, available);
                        reset();
                        return r;
                    }
                    return Result{};
                } else {
                    Result r = malformed(base, available);
                    reset();
                    return r;
                }
            case QXmlStreamReader::StartElement:
                if (!inElement) {
                    // The reader reports the offset after the whole start tag. A
                    // start tag holds exactly one "<" (it cannot occur in an
                    // attribute value), so its last "<" before that is the start.
                    startTagEndUnit = reader->characterOffset();
                    beginUnit = text.lastIndexOf(QLatin1Char('<'), static_cast<int>(startTagEndUnit) - 1);
                    name = reader->name().toString();
                    inElement = true;
                    depth = 1;
                    if (beginUnit < 0) {
                        Result r = malformed(base, available);
                        reset();
                        return r;
                    }
                    // Its start tag is the whole message: taken now, not when
                    // (or whether) its end tag comes.
                    if (startTagMessages.contains(name)) return element(base, available, startTagEndUnit);
                } else {
                    ++depth;
                }
                break;
            case QXmlStreamReader::EndElement:
                if (inElement && --depth == 0) return element(base, available, reader->characterOffset());
                break;
            case QXmlStreamReader::EndDocument: {
                // Cannot come before the element has ended; never loop on it.
                Result r = malformed(base, available);
                reset();
                return r;
            }
            default:
                // Declarations, comments, processing instructions, character
                // data and document type declarations carry no message.
                break;
        }
    }
}
