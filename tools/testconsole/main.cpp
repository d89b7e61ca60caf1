// oxa_test: exercises one driver plug-in by hand. Loads the plug-in named on
// the command line, lets the operator edit its configuration, then read
// points by id and write new values.
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "include/oxautomation.h"
#include "platform/dynamic_library.h"

namespace pt = boost::property_tree;

namespace {

// Ends the program with a code; thrown so that every exit is in one place.
struct Exit {
    // Becomes the value that run() returns, which main returns as the process status.
    int code;
};

// The document is not what a plug-in writes.
struct BadDocument {
    std::string what;
};

// Holds the four plug-in entry points. They stay null until bind() has resolved every symbol, and
// each later call into the plug-in goes through them.
struct Exports {
    ox_get_config_fn getConfig = nullptr;
    ox_set_config_fn setConfig = nullptr;
    ox_get_value_fn getValue = nullptr;
    ox_set_value_fn setValue = nullptr;
};

// tree_ holds the parsed configuration document. fetchConfiguration refills it, editConfiguration
// changes it in place, and printAvailablePoints, pointLoop and root() read it. errorText_ is the
// single buffer passed to every plug-in call for its error message.
class Console {
public:
    explicit Console(std::string file) : file_(std::move(file)) {}

    int run();

private:
    void load();
    void bind();
    void fetchConfiguration();
    void editConfiguration();
    void pollConnection();
    // Returns when the plug-in must be loaded and bound again.
    void pointLoop();
    void showPoint(const pt::ptree& point, int id);
    void printAvailablePoints();

    std::string readLine();
    const pt::ptree& root();

    std::string file_;
    platform::DynamicLibrary library_;
    Exports ox_;
    pt::ptree tree_;
    char errorText_[OXA_ERROR_TEXT_SIZE] = {};
};

// Matches the characters anywhere in the line, so "yes", "nay" and "Y" all count as a yes to "Yy".
bool containsAny(const std::string& line, const char* characters) {
    return line.find_first_of(characters) != std::string::npos;
}

// Returns fallback when the attribute is missing, so printing never fails on a sparse element.
std::string attribute(const pt::ptree& node, const char* name, const char* fallback) {
    return node.get<std::string>(std::string("<xmlattr>.") + name, fallback);
}

// A bool attribute as 1 or 0 (false when missing or not a bool).
int flag(const pt::ptree& node, const char* name) {
    return node.get<bool>(std::string("<xmlattr>.") + name, false) ? 1 : 0;
}

// Matches any element name containing "device", such as "device2" or "subdevice", not just
// "device".
bool isDevice(const pt::ptree::value_type& child) {
    return child.first.find("device") != std::string::npos;
}

// Attributes and comments are kept as children too; they are no elements.
bool isMarkup(const pt::ptree::value_type& child) {
    return child.first == "<xmlattr>" || child.first == "<xmlcomment>";
}

// A template so that one helper serves both const and mutable trees. The name may be a dotted
// ptree path, and a missing child becomes a BadDocument, which ends run() with 1.
template <class Tree>
Tree& childOf(Tree& node, const char* name) {
    auto child = node.get_child_optional(name);
    if (!child) throw BadDocument{std::string("no ") + name + " element"};
    return *child;
}

// An id that is absent or not an integer, such as id="a1", throws BadDocument rather than being
// skipped.
int pointId(const pt::ptree& point) {
    auto id = point.get_optional<int>("<xmlattr>.id");
    if (!id) throw BadDocument{"a point without a numeric id"};
    return *id;
}

// The program needs all of its input from the operator, so end of input or a read error ends it
// with status 1.
std::string Console::readLine() {
    std::string line;
    if (!std::getline(std::cin, line)) {
        std::cerr << "End of input." << std::endl;
        throw Exit{1};
    }
    return line;
}

const pt::ptree& Console::root() {
    return childOf(tree_, "oxautomation");
}

void Console::load() {
    std::cout << "Windows LoadLibrary " << file_ << std::endl;
    // A restart loads the plug-in again without freeing it: it only gains a
    // reference and keeps its state (configuration, open port).
    library_.release();
    if (!library_.open(file_)) {
        std::cerr << "LoadLibrary failed" << std::endl;
        std::cerr << library_.lastError() << std::endl;
        throw Exit{1};
    }
}

void Console::bind() {
    std::cout << "--------------------------" << std::endl;
    // The order of these names fixes the indexes used by the casts below.
    const char* names[] = {"ox_get_config", "ox_set_config", "ox_get_value", "ox_set_value"};
    void* addresses[4] = {};
    for (int i = 0; i < 4; ++i) {
        addresses[i] = library_.symbol(names[i]);
        if (!addresses[i]) {
            std::cerr << "failed GetProcAddress " << names[i] << std::endl;
            library_.release();  // not freed, as the plug-in may be half-usable
            throw Exit{1};
        }
    }
    ox_.getConfig = reinterpret_cast<ox_get_config_fn>(addresses[0]);
    ox_.setConfig = reinterpret_cast<ox_set_config_fn>(addresses[1]);
    ox_.getValue = reinterpret_cast<ox_get_value_fn>(addresses[2]);
    ox_.setValue = reinterpret_cast<ox_set_value_fn>(addresses[3]);
}

void Console::fetchConfiguration() {
    std::cout << "\nDevices configuration:" << std::endl;
    // The plug-in is asked twice. A null buffer asks for the size it needs, -1 means failure with
    // text in errorText_, and zero or any other negative size is also refused.
    const int size = ox_.getConfig(nullptr, errorText_);
    if (size == -1) {
        std::cout << "ox_get_config(NULL)  failed:  " << errorText_ << std::endl;
        throw Exit{1};
    }
    if (size <= 0) {
        std::cerr << "ox_get_config(NULL) returned the size " << size << std::endl;
        throw Exit{1};
    }
    std::string document;
    {
        // The zero-filled buffer has exactly the reported size. The second call must return 0, and
        // any other value is treated as failure.
        std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
        if (ox_.getConfig(buffer.data(), errorText_) != 0) {
            std::cout << "ox_get_config failed:  " << errorText_ << std::endl;
            throw Exit{1};
        }
        // Never trust the plug-in to have terminated the text.
        document.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    }
    std::istringstream in(document);
    tree_.clear();
    try {
        // Flags 0 keep XML comments as <xmlcomment> children, which is why isMarkup skips them.
        // Parse errors become BadDocument.
        pt::read_xml(in, tree_, 0);
    } catch (const pt::xml_parser_error& e) {
        throw BadDocument{e.what()};
    }
}

void Console::editConfiguration() {
    // Each device element must have a configuration child, or BadDocument is thrown. Every
    // non-markup child becomes a prompt, and only its text is replaced. The whole tree, including
    // unedited items, is then serialised and sent back.
    for (auto& device : childOf(tree_, "oxautomation")) {
        if (!isDevice(device)) continue;
        pt::ptree& node = device.second;
        std::cout << " Device: " << device.first << " connected:" << flag(node, "connected") << " "
                  << attribute(node, "name", "unknown device") << "   id: " << node.get("<xmlattr>.id", -1)
                  << std::endl;
        for (auto& item : childOf(node, "configuration")) {
            if (isMarkup(item)) continue;
            pt::ptree& element = item.second;
            std::cout << " Item: " << attribute(element, "caption", "unknown item") << " <"
                      << attribute(element, "name", "unlabeled item") << "> ["
                      << attribute(element, "type", "unknown type") << "] = " << element.data() << " |  Edit?[y/N] :> "
                      << std::flush;
            if (containsAny(readLine(), "Yy")) {
                std::cout << " Type new value :> " << std::flush;
                const std::string value = readLine();
                std::cout << " Using " << value << std::endl;
                // Only the element text changes. Its attributes and any nested children stay as
                // they were.
                element.data() = value;
            } else {
                std::cout << " Using default value" << std::endl;
            }
        }
    }
    std::ostringstream text;
    // Indentation character ' ' with count 0, and an utf-8 encoding declaration.
    pt::write_xml(text, tree_, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    const std::string document = text.str();
    // A nonzero return is failure. The rejected document is printed so the operator can see what
    // was sent before the program exits with 1.
    if (ox_.setConfig(document.c_str(), errorText_) != 0) {
        std::cout << "ox_set_config failed:  " << errorText_ << std::endl;
        std::cout << document << std::endl;
        throw Exit{1};
    }
}

void Console::pollConnection() {
    // Fetches the document at most four times with no delay and returns at the first that shows
    // connected. After four misses it returns anyway and the session continues. The path reads
    // only the first child named exactly "device", so a document whose only device is named
    // "device2" always reads as not connected.
    for (int attempt = 0; attempt < 4; ++attempt) {
        fetchConfiguration();
        if (tree_.get<bool>("oxautomation.device.<xmlattr>.connected", false)) {
            std::cerr << "Device connected. " << std::endl;
            return;
        }
    }
}

void Console::printAvailablePoints() {
    std::cout << "\nAvailable points:" << std::endl;
    for (const auto& device : root()) {
        if (!isDevice(device)) continue;
        const pt::ptree& node = device.second;
        std::cout << " Device: <" << attribute(node, "name", "unknown device")
                  << ">   caption: " << attribute(node, "caption", "unknown caption")
                  << "   id: " << node.get("<xmlattr>.id", -1) << "  connected: " << flag(node, "connected")
                  << std::endl;
        // Each device must have a points element; a missing one throws BadDocument.
        for (const auto& point : childOf(node, "points")) {
            if (isMarkup(point)) continue;
            const pt::ptree& p = point.second;
            std::cout << " Point: [" << attribute(p, "id", "unknown id") << " ] <"
                      << attribute(p, "name", "unknown item") << "> " << attribute(p, "caption", "unknown item") << " ["
                      << attribute(p, "type", "unknown type") << "]  readonly:" << attribute(p, "readonly", "false")
                      << std::endl;
        }
    }
}

// Thrown to load and bind the plug-in again.
struct Restart {};

// The current value is read before anything is shown. If that read fails, Restart makes run() load
// and bind the plug-in again and redo the configuration steps.
void Console::showPoint(const pt::ptree& p, int id) {
    PointValue reading{};
    if (ox_.getValue(id, &reading, errorText_) != 0) {
        std::cout << "get_value FAILED for pointId=" << id << " failed:  " << errorText_ << std::endl;
        throw Restart{};
    }
    // A readonly attribute that is missing or not a bool counts as writable.
    const bool readonly = p.get<bool>("<xmlattr>.readonly", false);
    std::cout << " Point: " << attribute(p, "id", "unknown id") << " <" << attribute(p, "name", "unknown item") << "> "
              << attribute(p, "caption", "unknown caption") << " {" << attribute(p, "type", "unknown type") << "} "
              << (readonly ? "readonly " : "") << " = " << reading.value << " [" << attribute(p, "unit", "unknown unit")
              << "]" << std::flush;
    if (!readonly) {
        std::cout << "\n Change?[y/N] :> " << std::flush;
        if (containsAny(readLine(), "Yy")) {
            std::cout << " Type new value :> " << std::flush;
            PointValue newValue{};
            // The number is read from the same stream that readLine uses.
            if (!(std::cin >> newValue.value)) {
                if (std::cin.eof()) {
                    std::cerr << "End of input." << std::endl;
                    throw Exit{1};
                }
                // Clears the fail state and discards the rest of the bad line so that the next
                // prompt starts on fresh input. The point is left unchanged.
                std::cin.clear();
                std::string rest;
                std::getline(std::cin, rest);
                std::cerr << "Not a number: " << rest << std::endl;
            } else if (ox_.setValue(id, &newValue, errorText_) != 0) {
                std::cout << "ox_set_value " << newValue.value << " for pointId=" << id << " failed:  " << errorText_
                          << std::endl;
                // Only a failure whose text contains "Timeout" leads to a restart. Other failures
                // are reported, and the loop asks for the next point.
                if (std::string(errorText_).find("Timeout") != std::string::npos) {
                    std::cout << "ox_set_value FAILED for pointId=" << id << " failed:  " << errorText_ << std::endl;
                    throw Restart{};
                }
            }
        }
    }
    std::cout << std::endl;
}

void Console::pointLoop() {
    // Keeps the last number typed. A line that is not a number, such as an empty one after "5",
    // shows point 5 again. Before any number is typed, 0 is used.
    int selected = 0;
    for (;;) {
        // A negative selection is acted on one pass later. After "-1" the points are searched,
        // usually with no match, and the next pass closes the library and exits 0.
        if (selected < 0) {
            library_.close();
            throw Exit{0};
        }
        std::cout << std::endl << "Select point ['Q' to quit, 'P' to points]: " << std::flush;
        const std::string line = readLine();
        // Quit is tested before points, so a line such as "qp" quits.
        if (containsAny(line, "Qq")) {
            library_.release();  // left loaded; it unloads with the process
            throw Exit{0};
        }
        if (containsAny(line, "Pp")) {
            fetchConfiguration();
            printAvailablePoints();
            continue;
        }
        std::istringstream in(line);
        int id = 0;
        if (in >> id) selected = id;

        // Every point with the selected id is shown, in every device. Each point must have a
        // numeric id even when it is not the one selected, or BadDocument ends the run.
        for (const auto& device : root()) {
            if (!isDevice(device)) continue;
            const pt::ptree& node = device.second;
            std::cout << " Device: <" << attribute(node, "name", "unknown device") << "> "
                      << attribute(node, "caption", "unknown device") << "   id: " << node.get("<xmlattr>.id", -1)
                      << std::endl;
            for (const auto& point : childOf(node, "points")) {
                if (isMarkup(point)) continue;
                if (pointId(point.second) == selected) showPoint(point.second, selected);
            }
        }
    }
}

// load() runs once before the loop and again after each Restart. Every pass then binds, fetches,
// edits, polls and enters the point loop. The loop only ends through Exit, which returns its code,
// or through BadDocument, which returns 1.
int Console::run() {
    try {
        load();
        for (;;) {
            try {
                bind();
                fetchConfiguration();
                editConfiguration();
                pollConnection();
                pointLoop();
            } catch (const Restart&) {
                // Emptied so that nothing from the previous session's document is used before the
                // next fetch.
                tree_.clear();
                load();
            }
        }
    } catch (const Exit& exit) {
        return exit.code;
    } catch (const BadDocument& bad) {
        std::cerr << "The plug-in's configuration document is not usable: " << bad.what << std::endl;
        library_.release();
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the plug-in file, is accepted.
    if (argc != 2) {
        std::cerr << "Wrong number of arguments." << std::endl;
        std::cerr << "Usage: oxa_test <driver filename>" << std::endl;
        return 1;
    }
    try {
        // Any std::exception that escapes the console, such as one from the property tree or the
        // streams, ends the program with 1.
        return Console(argv[1]).run();
    } catch (const std::exception& e) {
        std::cerr << "oxa_test: " << e.what() << std::endl;
        return 1;
    }
}
