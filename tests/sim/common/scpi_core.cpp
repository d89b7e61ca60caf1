/*
 * Splits each request line into message units and resolves each header against the core's own
 * table first, then the instrument's. query() or command() then answers from core state or hands
 * the key to queryReply or applyCommand. Header patterns are compiled into node lists with long
 * form, short form and an optional flag. A header matches through a recursive walk that may skip
 * optional nodes. Errors from every step collect in a bounded queue that the error query drains
 * oldest first. The fault counters, set under mutex_, change how error queries, remote mode,
 * clearing and commands behave.
 */
#include "tests/sim/common/scpi_core.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace sim {

namespace {

// Once the queue is full, the newest entry is overwritten with the overflow error instead of a new
// one being added, so the queue never grows past this.
constexpr size_t queueCapacity = 16;

// The headers every SCPI instrument here serves itself.
enum CoreKey { errorNext, clear, remote, local, identify, resetAll, clearStatus, operationComplete };

// Built once on first use. find() tags these keys as core, so they cannot clash with an
// instrument's keys of the same value.
const std::vector<ScpiCore::Header>& coreHeaders() {
    static const std::vector<ScpiCore::Header> headers = {
        {"SYSTem:ERRor[:NEXT]", errorNext},
        {"SYSTem:CLEar", clear},
        {"SYSTem:REMote", remote},
        {"SYSTem:LOCal", local},
        {"*IDN", identify},
        {"*RST", resetAll},
        {"*CLS", clearStatus},
        {"*OPC", operationComplete},
    };
    return headers;
}

// The program message units of a line: split at ';' outside quoted strings.
std::vector<std::string> units(const std::string& line) {
    // Starts with one empty part so that characters before the first ';' have somewhere to go; n
    // separators outside quotes give n+1 parts, some possibly empty.
    std::vector<std::string> parts(1);
    char quote = 0;
    for (char c : line) {
        // A quote ends only at the character that opened it, so a ';' or the other quote character
        // inside is kept as text.
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            parts.emplace_back();
            continue;
        }
        parts.back() += c;
    }
    return parts;
}

std::vector<std::string> split(const std::string& text, char separator) {
    // Empty text gives one empty part, and "A::B" gives A, an empty part, and B.
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// The length of the decimal number (IEEE 488.2 NRf: sign, digits, point,
// exponent) that `text` starts with; 0 for none.
size_t decimalLength(const std::string& text) {
    size_t at = 0;
    auto digits = [&] {
        const size_t from = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        return at - from;
    };
    // For "-1.5e3V" the sign, "1", "." and "5" form a two-digit mantissa; the exponent counts
    // because digits follow, so the length is 6. For "2E" the length is 1 and the lone E is left
    // for the suffix.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    size_t mantissa = digits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        mantissa += digits();
    }
    // A sign or point with no digit is not a number: "+." gives 0.
    if (mantissa == 0) return 0;
    const size_t end = at;
    if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (digits() > 0) return at;
    }
    return end;
}

// The factor of a suffix such as "mV" for the unit "V"; false when the
// suffix is not the unit with one of the multipliers the instruments take.
bool suffixFactor(const std::string& suffix, const std::string& unit, double& factor) {
    static const std::pair<const char*, double> multipliers[] = {
        {"", 1.0},  {"EX", 1e18}, {"PE", 1e15}, {"T", 1e12}, {"G", 1e9},   {"MA", 1e6},
        {"K", 1e3}, {"M", 1e-3},  {"U", 1e-6},  {"N", 1e-9}, {"P", 1e-12}, {"F", 1e-15},
    };
    // The unit is matched from the end and the rest is the multiplier. "MV" with unit "V" leaves
    // "M", which is milli (1e-3); mega must be written "MA".
    if (unit.empty() || suffix.size() < unit.size()) return false;
    const size_t split = suffix.size() - unit.size();
    if (suffix.compare(split, unit.size(), unit) != 0) return false;
    for (const auto& [prefix, value] : multipliers) {
        // The length check makes the match exact, so the empty multiplier matches only a bare
        // unit.
        if (suffix.compare(0, split, prefix) == 0 && split == std::char_traits<char>::length(prefix)) {
            factor = value;
            return true;
        }
    }
    return false;
}

}  // namespace

// The instrument's table is compiled once here, so later lookups only walk node lists.
ScpiCore::ScpiCore(std::string identification, std::size_t outputs, const std::vector<Header>& tree)
    : LineSimulator('\n', outputs), identification_(std::move(identification)), tree_(compile(tree)) {}

// "[SOURce:]VOLTage" gives SOURCE/SOUR, optional, then VOLTAGE/VOLT. The short form keeps every
// character that is not lower case, so digits stay in both forms.
std::vector<ScpiCore::Node> ScpiCore::nodes(const std::string& pattern) {
    std::vector<Node> result;
    std::string mnemonic;
    bool optional = false;
    auto close = [&] {
        if (mnemonic.empty()) return;
        Node node;
        node.optional = optional;
        for (char c : mnemonic) {
            const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            node.longForm += up;
            if (!std::islower(static_cast<unsigned char>(c))) node.shortForm += up;
        }
        result.push_back(node);
        mnemonic.clear();
    };
    for (char c : pattern) {
        if (c == '[') {
            // Each bracket closes the mnemonic before it, so the optional flag covers the
            // mnemonics written between '[' and ']'.
            close();
            optional = true;
        } else if (c == ']') {
            close();
            optional = false;
        } else if (c == ':') {
            close();
        } else {
            mnemonic += c;
        }
    }
    close();
    return result;
}

ScpiCore::Tree ScpiCore::compile(const std::vector<Header>& headers) {
    Tree tree;
    for (const Header& header : headers) {
        tree.headers.push_back(nodes(header.pattern));
        tree.keys.push_back(header.key);
    }
    return tree;
}

// Headers are tried in table order, so when two patterns name the same mnemonics the earlier
// entry's key wins.
bool ScpiCore::Tree::find(const std::vector<std::string>& mnemonics, int& key) const {
    if (mnemonics.empty()) return false;
    for (size_t h = 0; h < headers.size(); ++h) {
        if (namedFrom(headers[h], 0, mnemonics, 0)) {
            key = keys[h];
            return true;
        }
    }
    return false;
}

bool ScpiCore::namedFrom(const std::vector<Node>& path, size_t n, const std::vector<std::string>& mnemonics, size_t m) {
    // Backtracks by first trying the node as mnemonics[m] and then, when it is optional, as
    // absent. VOLT:LEV against VOLTage[:LEVel][:IMMediate] matches VOLT and LEV, then skips
    // IMMediate and ends with both mnemonics used.
    if (n == path.size()) return m == mnemonics.size();
    const Node& node = path[n];
    if (m < mnemonics.size() && (mnemonics[m] == node.longForm || mnemonics[m] == node.shortForm) &&
        namedFrom(path, n + 1, mnemonics, m + 1))
        return true;
    return node.optional && namedFrom(path, n + 1, mnemonics, m);  // an optional node may stand for nothing
}

bool ScpiCore::matches(const std::string& pattern, const std::string& header) {
    int key = 0;
    // The key is discarded; a one-header table reuses the same matching that requests go through.
    return compile({{pattern, 0}}).find(split(upper(header), ':'), key);
}

std::string ScpiCore::shortForm(const std::string& pattern) {
    std::string result;
    for (const Node& node : nodes(pattern)) result += (result.empty() ? "" : ":") + node.shortForm;
    return result;
}

ScpiCore::Found ScpiCore::find(const std::vector<std::string>& mnemonics) const {
    // Core headers are searched first, so an instrument entry named like a core header is never
    // reached.
    static const Tree own = compile(coreHeaders());
    Found found;
    if (own.find(mnemonics, found.key))
        found.where = Found::Where::core;
    else if (tree_.find(mnemonics, found.key))
        found.where = Found::Where::instrument;
    return found;
}

std::string ScpiCore::respond(const std::string& request) {
    std::string replies;
    bool replied = false;
    // Holds every mnemonic of the previous non-common header except its last. After "SOUR:VOLT 5",
    // a following "CURR 1" becomes SOUR:CURR.
    std::vector<std::string> path;  // where a header without a leading colon starts
    for (const std::string& unit : units(request)) {
        const std::string text = trim(unit);
        if (text.empty()) continue;
        const size_t blank = text.find_first_of(" \t");
        std::string header = upper(text.substr(0, blank));
        const std::string argument = blank == std::string::npos ? std::string() : trim(text.substr(blank + 1));
        const bool isQuery = header.back() == '?';
        if (isQuery) header.pop_back();
        std::vector<std::string> mnemonics;
        if (!header.empty() && header[0] == '*') {
            mnemonics.push_back(header);  // common commands leave the path alone
        } else {
            const bool fromRoot = !header.empty() && header[0] == ':';
            mnemonics = fromRoot ? std::vector<std::string>() : path;
            for (const std::string& m : split(fromRoot ? header.substr(1) : header, ':')) mnemonics.push_back(m);
            // split yields at least one part, so dropping the last mnemonic leaves the path one
            // level above the leaf.
            path.assign(mnemonics.begin(), mnemonics.end() - 1);
        }
        const Found found = find(mnemonics);
        if (!isQuery) {
            command(found, argument);
            continue;
        }
        const std::string reply = query(found, argument);
        // The failing query has already queued its error in query(), and adding nothing keeps the
        // remaining replies joined without an empty slot.
        if (reply.empty()) continue;  // unknown queries: only the error
        replies += (replied ? ";" : "") + reply;
        replied = true;
    }
    // A line holding only commands sends nothing, not even a line feed.
    return replied ? replies + "\n" : "";
}

std::string ScpiCore::query(const Found& header, const std::string& argument) {
    std::string reply;
    if (header.where == Found::Where::instrument) {
        reply = queryReply(header.key, argument);
    } else if (header.where == Found::Where::core) {
        switch (header.key) {
            case errorNext:
                // A flood count of -1 never counts down, while a positive count runs out. Either
                // way the real queue stays untouched meanwhile and shows again afterwards.
                if (flood_ != 0) {
                    if (flood_ > 0) --flood_;
                    return "-100,\"Command error\"";
                }
                if (errors_.empty()) return "0,\"No error\"";
                reply = errors_.front();
                errors_.pop_front();
                return reply;
            case identify:
                reply = identification_;
                break;
            case operationComplete:
                return "1";  // every operation here is complete when its line is answered
            default:
                break;  // commands only
        }
    }
    // An empty reply means the query is unknown. This covers core commands that were queried,
    // headers found nowhere, and an empty identification.
    if (reply.empty()) queueError(-113, "Undefined header");
    return reply;
}

void ScpiCore::command(const Found& header, const std::string& argument) {
    const bool core = header.where == Found::Where::core;
    // Clearing is handled before rejectCommands_, so *CLS, and SYSTem:CLEar when it is not
    // refused, still empty the queue while commands are being rejected. refuseClear_ affects only
    // SYSTem:CLEar.
    if (core && (header.key == clear || header.key == clearStatus)) {
        if (header.key == clear && refuseClear_ != 0) {
            if (refuseClear_ > 0) --refuseClear_;
            queueError(-221, "Settings conflict");
            return;
        }
        errors_.clear();
        return;
    }
    // Only a positive count rejects; -1 does nothing here, unlike for floods and clearing.
    if (rejectCommands_ > 0) {
        --rejectCommands_;
        queueError(-221, "Settings conflict");
        return;
    }
    if (header.where == Found::Where::instrument) {
        if (!applyCommand(header.key, argument)) queueError(-113, "Undefined header");
        return;
    }
    // Mapping a non-core header to -1 sends one found nowhere to the default branch and its
    // undefined-header error.
    switch (core ? header.key : -1) {
        case remote:
            if (refuseRemote_ > 0) {
                --refuseRemote_;
                queueError(-221, "Settings conflict");
            } else {
                remote_ = true;
            }
            return;
        case local:
            remote_ = false;
            return;
        case resetAll:
            reset();
            return;
        case operationComplete:
            return;  // nothing is ever pending
        default:
            queueError(-113, "Undefined header");
    }
}

void ScpiCore::queueError(int code, const std::string& message) {
    // With 16 entries, a 17th error overwrites the 16th with -350 and the size stays 16; later
    // errors overwrite it again with the same text.
    if (errors_.size() >= queueCapacity) {
        errors_.back() = "-350,\"Queue overflow\"";
        return;
    }
    errors_.push_back(std::to_string(code) + ",\"" + message + "\"");
}

bool ScpiCore::takeNumber(const std::string& argument, double low, double high, double& value,
                          const std::string& unit) {
    if (argument.empty()) {
        queueError(-109, "Missing parameter");
        return false;
    }
    const size_t length = decimalLength(argument);
    // strtod sees only the decimal part, so a suffix right after it, as in "100mA", is left for
    // the suffix check. A huge exponent gives infinity, which is refused below.
    const double number = length ? std::strtod(argument.substr(0, length).c_str(), nullptr) : 0.0;
    if (length == 0 || !std::isfinite(number)) {
        queueError(-224, "Illegal parameter value");
        return false;
    }
    double factor = 1.0;
    const std::string suffix = upper(trim(argument.substr(length)));
    // With no suffix the factor stays 1. When unit is empty, suffixFactor always fails, so any
    // suffix is refused.
    if (!suffix.empty() && !suffixFactor(suffix, upper(unit), factor)) {
        queueError(-131, "Invalid suffix");
        return false;
    }
    // The range is checked on the scaled value: "100mA" against [0, 1] is 0.1 and passes.
    if (number * factor < low || number * factor > high) {
        queueError(-222, "Data out of range");
        return false;
    }
    value = number * factor;
    return true;
}

bool ScpiCore::takeSwitch(const std::string& argument, bool& on) {
    const std::string v = upper(argument);
    if (v == "1" || v == "ON") {
        on = true;
        return true;
    }
    if (v == "0" || v == "OFF") {
        on = false;
        return true;
    }
    // An empty argument is a missing parameter (-109); any other unknown word is an illegal value
    // (-224).
    queueError(argument.empty() ? -109 : -224, argument.empty() ? "Missing parameter" : "Illegal parameter value");
    return false;
}

void ScpiCore::pushError(int code, const std::string& message) {
    // Unlike queueError, which runs during request handling, these public setters take mutex_
    // themselves.
    std::lock_guard<std::mutex> lock(mutex_);
    queueError(code, message);
}

void ScpiCore::floodErrors(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    flood_ = count;
}

void ScpiCore::refuseRemote(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseRemote_ = count;
}

void ScpiCore::rejectCommands(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    rejectCommands_ = count;
}

void ScpiCore::refuseClear(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseClear_ = count;
}

void ScpiCore::setIdentification(const std::string& identification) {
    std::lock_guard<std::mutex> lock(mutex_);
    identification_ = identification;
}

}  // namespace sim
