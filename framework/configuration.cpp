// The configuration document: writing it, reading items back from it, and
// keeping it in automation/<module stem>.xml.
#include <boost/property_tree/xml_parser.hpp>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "framework/oxautomation_driver.h"
#include "platform/file_replace.h"

namespace pt = boost::property_tree;

namespace {

// The message depends on the profile's visiblePoints flag and is used only when the document has
// no configuration element.
constexpr const char* missingConfigurationText =
    oxa::profile::visiblePoints ? "Wrong configuration XML path" : "Wrong configuration XML";

// With containedMatch, an item matches every element whose name attribute contains the item's
// name, so item "range" matches both "range" and "autorange"; otherwise the names must be equal.
bool itemMatches(const std::string& itemName, const std::string& elementName) {
    if (oxa::profile::containedMatch) return elementName.find(itemName) != std::string::npos;
    return itemName == elementName;
}

}  // namespace

std::string OXAutomationDriver::writeConfiguration() {
    pt::ptree tree;
    tree.put("oxautomation.<xmlattr>.version", version);
    tree.put("oxautomation.device.<xmlattr>.id", oxa::valueText(id));
    tree.put("oxautomation.device.<xmlattr>.name", name);
    // isConnected reads point 0 through getValue, so writing the document talks to the device, and
    // a failed read writes the flag as false.
    tree.put("oxautomation.device.<xmlattr>.connected", oxa::valueText(isConnected()));
    for (const ConfigItem* item : items) item->write(tree);
    for (const Point& point : points) point.write(tree);

    std::string text = documentText(tree);
    // The tree is stored only after its text has been produced; if producing the text throws,
    // configurationTree keeps the previous document.
    configurationTree = std::move(tree);
    return text;
}

std::string OXAutomationDriver::documentText(const pt::ptree& tree) {
    std::ostringstream text;
    pt::write_xml(text, tree, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    return text.str();
}

int OXAutomationDriver::readDocument(std::istream& xml, pt::ptree& tree, char* errorText) {
    try {
        pt::read_xml(xml, tree, 0);
    } catch (const pt::xml_parser_error&) {
        setError(errorText, "Wrong configuration XML format");
        return -1;
    }
    return 0;
}

int OXAutomationDriver::readConfiguration(std::istream& xml, char* errorText) {
    pt::ptree tree;
    if (readDocument(xml, tree, errorText) != 0) return -1;

#if OXA_HAS_DEBUG_LOG
    // Reset before reading, so a document without a debug element, or with one that does not
    // convert, turns debugging off.
    debug = false;
    if (auto node = tree.get_child_optional("oxautomation.device.debug")) {
        try {
            debug = oxa::readValue<bool>(*node);
        } catch (const pt::ptree_bad_data&) {
            debug = false;
        }
    }
    if (debug)
        std::cout << "DEBUG ENABLED "
                  << "oxautomation.log" << std::endl;
#endif

    auto configuration = tree.get_child_optional("oxautomation.device.configuration");
    if (!configuration) {
        setError(errorText, missingConfigurationText);
        return -1;
    }
    try {
        for (const auto& child : *configuration) {
            const std::string elementName = child.second.get("<xmlattr>.name", std::string());
            // Every matching item reads the element, and a later element overrides an earlier one
            // for the same item; items read before an element that fails to convert keep their new
            // values.
            for (ConfigItem* item : items)
                if (itemMatches(item->name, elementName)) item->read(child.second);
        }
    } catch (const pt::ptree_bad_data&) {
        setError(errorText, "Wrong configuration XML data");
        return -1;
    }
    return 0;
}

int OXAutomationDriver::getConfig(char* buffer, char* errorText) {
    // The file is read only until one read succeeds: a missing or unreadable file is tried again
    // on the next call, and the current document is answered in either case.
    if (!configLoaded) {
        std::ifstream file(configFilePath());
        if (file) {
            // The reader's text reaches the caller, but the call goes on.
            char localError[OXA_ERROR_TEXT_SIZE] = {};
            // A local buffer takes the reason when the caller gave none, so the failure line on
            // standard error still has a text.
            char* target = errorText ? errorText : localError;
            if (readConfiguration(file, target) == 0) {
                configLoaded = true;
            } else if (oxa::profile::visiblePoints) {
                std::cerr << "getConfig"
                          << " failed to load file, error: " << target << std::endl;
            }
        } else if (oxa::profile::visiblePoints) {
            std::cerr << "getConfig"
                      << " file not found" << std::endl;
        }
    }

    return answerConfigRequest(buffer, writeConfiguration());
}

int OXAutomationDriver::answerConfigRequest(char* buffer, std::string document) {
    // For a size query the answer counts the NUL: a 300-character document gives 301. The document
    // is remembered for the copy that follows.
    if (!buffer) {
        measuredDocument_ = document;
        haveMeasured_ = true;
        return static_cast<int>(document.size() + 1);
    }
    // The caller sized the buffer by the last size query. A document that
    // grew since (the connected flag went from true to false, say) would not
    // fit: copy the one that was measured instead.
    if (haveMeasured_ && document.size() > measuredDocument_.size()) document = measuredDocument_;
    // Clearing the measurement means a copy without a preceding size query copies the current
    // document at whatever size it has.
    haveMeasured_ = false;
    measuredDocument_.clear();
    std::memcpy(buffer, document.c_str(), document.size() + 1);
    return 0;
}

int OXAutomationDriver::save_config(const std::string& path) {
    // writeConfiguration replaces configurationTree even when the file cannot be written.
    if (saveDocument(path, writeConfiguration()) == 0) return 0;
    if (oxa::profile::visiblePoints)
        std::cerr << "save_config"
                  << " failed to open file " << path << std::endl;
    return -1;
}

int OXAutomationDriver::saveDocument(const std::string& path, const std::string& text) {
    std::error_code error;
    // The error code is not passed on; the caller sees only 0 or -1.
    return platform::replaceFileContents(path, text, error) ? 0 : -1;
}

std::string OXAutomationDriver::configFilePath() const {
    // A plug-in file named libmeter.so has the stem libmeter, which gives automation/libmeter.xml.
    return "automation/" + moduleStem() + ".xml";
}

std::string OXAutomationDriver::moduleStem() const {
    return modulePath.stem().string();
}
