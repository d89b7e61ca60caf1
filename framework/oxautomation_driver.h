#pragma once
// The base of every driver plug-in's one device object.
#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/config_item.h"
#include "framework/point.h"
#include "framework/profile.h"
#include "framework/tables.h"
#include "include/oxautomation.h"

class OXAutomationDriver {
public:
    OXAutomationDriver(int id, const std::string& name, const std::string& version);
    OXAutomationDriver(const OXAutomationDriver&) = delete;
    OXAutomationDriver& operator=(const OXAutomationDriver&) = delete;

    // The operations in table order. Hosts reach them only through the
    // exported functions, by name, so the order is kept for readers.
#if OXA_VIRTUAL_SLOTS != 8
    virtual ~OXAutomationDriver();
#endif
#if OXA_HAS_EXTRA_OPERATIONS
    virtual int allocate(int);
    virtual int release(int);
    virtual int registerCallback(int, int);
    virtual int reserved(int);
#endif
    virtual int getValue(int pointId, PointValue* value, char* errorText) = 0;
    virtual int setValue(int pointId, PointValue* value, char* errorText) = 0;
    virtual int setConfig(const char* xml, char* errorText) = 0;
    // Size query (null buffer: returns the bytes the document needs) or copy.
    virtual int getConfig(char* buffer, char* errorText);
    virtual std::string configurationXml();
    // By default: point 0 can be read.
    virtual bool isConnected();
    virtual void addPoint(Point& point, bool autoId);
    // Builds the document, keeps it in configurationTree, returns its text.
    virtual std::string writeConfiguration();

    // Throws std::out_of_range "Not supported point %d".
    Point& findPoint(int id);
    // Throws std::out_of_range "Not supported configuration item %s".
    ConfigItem* findConfigItem(const std::string& name);
    // The message into errorText (at most 255 characters and a NUL; nothing
    // when errorText is null), and into the log when debugging.
    void setError(char* errorText, const std::string& message);

    // Reads the items from a document: 0, or -1 with the reason in errorText.
    int readConfiguration(std::istream& xml, char* errorText);
    // Writes the document to the file `path` names (platform::
    // replaceFileContents: a link's target, the old file's mode and owner
    // kept, never a file the process may not write): 0, or -1 when it could
    // not be written.
    int save_config(const std::string& path);
    // "automation/<module stem>.xml", relative to the working directory.
    std::string configFilePath() const;
    std::string moduleStem() const;

    int id;
    std::string name;
    std::string version;
    boost::property_tree::ptree configurationTree;
    std::vector<Point> points;
    std::vector<ConfigItem*> items;
    boost::filesystem::path modulePath;
    bool configLoaded = false;
#if OXA_HAS_DEBUG_LOG
    bool debug = false;
#endif

protected:
#if OXA_VIRTUAL_SLOTS == 8
    // No virtual destructor in this generation; the one static object is
    // destroyed as its own class.
    ~OXAutomationDriver();
#endif
    // Creates an item owned by the driver and appends it to `items`.
    template <class T>
    BaseConfigItem<T>& addConfigItem(T value) {
        ownedItems_.push_back(std::make_unique<BaseConfigItem<T>>(std::move(value)));
        auto* item = static_cast<BaseConfigItem<T>*>(ownedItems_.back().get());
        items.push_back(item);
        return *item;
    }
    // The device's tables as data (framework/tables.h), in row order: a
    // Point per row through addPoint with autoId, so that ids are the row
    // positions; an item per row, of the default's value type.
    void addPoints(const PointRow* rows, std::size_t count);
    template <std::size_t N>
    void addPoints(const PointRow (&rows)[N]) {
        addPoints(rows, N);
    }
    void addConfigItems(const ItemRow* rows, std::size_t count);
    template <std::size_t N>
    void addConfigItems(const ItemRow (&rows)[N]) {
        addConfigItems(rows, N);
    }
    // Parses a configuration document as every plug-in reads it (no flags:
    // comments kept, white space untrimmed): 0, or -1 with "Wrong
    // configuration XML format" in errorText.
    int readDocument(std::istream& xml, boost::property_tree::ptree& tree, char* errorText);
    // The text of a configuration document, as every plug-in writes it: the
    // XML declaration with encoding utf-8, a line feed, then the whole tree on
    // one line, without indentation.
    static std::string documentText(const boost::property_tree::ptree& tree);
    // Answers getConfig with `document`: its size with the NUL when `buffer`
    // is null, else the copy and 0. A copy never exceeds the size the
    // preceding size query reported (the document measured then is copied
    // instead of one that has grown since).
    int answerConfigRequest(char* buffer, std::string document);
    // Writes `text` to the file `path` names, through a file beside it that
    // is renamed over it where the folder allows (a failed write keeps the
    // previous file), else in place: 0, or -1 when it was not written.
    static int saveDocument(const std::string& path, const std::string& text);
    // The item `name` as the value type it was created with.
    template <class T>
    BaseConfigItem<T>& configValue(const std::string& name) {
        auto* item = dynamic_cast<BaseConfigItem<T>*>(findConfigItem(name));
        if (!item) throw std::logic_error("configuration item " + name + " has another type");
        return *item;
    }

private:
    std::vector<std::unique_ptr<ConfigItem>> ownedItems_;
    // The document measured by the last size query: the copy that follows
    // never writes more than the size that query reported.
    std::string measuredDocument_;
    bool haveMeasured_ = false;
};

// The plug-in's one device object, set while it is constructed at load and
// cleared when it is destroyed. The exports reach it through an
// oxa::Admission (framework/call_gate.h).
extern OXAutomationDriver* globalDriver;

// Called by every device constructor: makes `driver` the plug-in's device and
// records the plug-in's own file as its modulePath.
void registerDriver(OXAutomationDriver* driver);
