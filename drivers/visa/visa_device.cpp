/*
 * Shared driver logic for the VISA instruments. getValue, setValue and setConfig each run inside
 * oxa::guarded. Point operations first pass pointFor and then go to the virtual readPoint or
 * writePoint, which subclasses may override. setConfig's configure builds a fresh Scpi, reads the
 * document, connects to the `visa` resource, optionally switches to remote mode, and confirms the
 * link with *IDN? before saving the configuration.
 */
#include "drivers/visa/visa_device.h"

#include <boost/format.hpp>
#include <iostream>
#include <sstream>

#include "framework/guarded.h"
#include "framework/scpi_reply.h"

VisaDevice::VisaDevice(const std::string& caption, const std::string& version, const ScpiDialect& dialect,
                       bool remoteMode)
    : OXAutomationDriver(0, caption, version), dialect_(dialect), remoteMode_(remoteMode) {}

VisaDevice::~VisaDevice() {
    // The session, then the resource manager, close with the Scpi.
    scpi.reset();
}

void VisaDevice::addStorageTriggers() {
    for (int i = 1; i <= 5; ++i) {
        for (const char* kind : {"recall", "store"}) {
            // The two kinds differ in their first letter, so 'r' picks the recall texts.
            const bool recall = kind[0] == 'r';
            Point point;
            point.setName((boost::format(recall ? "recall_%1%" : "store_%1%") % i).str())
                .setCaption((boost::format(recall ? "Recall Storage %1%" : "Store in Storage %1%") % i).str())
                .setType("trigger")
                .setGetCommand((boost::format(recall ? "*RCL %1%" : "*SAV %1%") % i).str());
            point.readonly = true;
            addPoint(point, true);
        }
    }
}

const Point* VisaDevice::pointFor(int pointId, PointValue* value, char* errorText) {
    if (!scpi || !scpi->connected()) return nullptr;
    const Point& point = findPoint(pointId);
    if (!value) {
        setError(errorText, "No point value");
        return nullptr;
    }
    return &point;
}

int VisaDevice::getValue(int pointId, PointValue* value, char* errorText) {
    return oxa::guarded(this, errorText, [&] {
        const Point* point = pointFor(pointId, value, errorText);
        return point ? readPoint(*point, value, errorText) : -1;
    });
}

int VisaDevice::setValue(int pointId, PointValue* value, char* errorText) {
    return oxa::guarded(this, errorText, [&] {
        const Point* point = pointFor(pointId, value, errorText);
        return point ? writePoint(*point, value, errorText) : -1;
    });
}

int VisaDevice::readPoint(const Point& point, PointValue* value, char* errorText) {
    // The value is zeroed first, so every failure path below returns with 0.0.
    value->value = 0.0;
    // Triggers are recognised by name alone: any point whose name contains "store_" or "recall_"
    // is sent as a command. For example, "*RCL 2" goes out as "*RCL 2 \n", because the value is
    // empty.
    const bool trigger =
        point.name.find("store_") != std::string::npos || point.name.find("recall_") != std::string::npos;
    if (trigger) return scpi->command(point.getCommand, "", errorText) ? 0 : -1;

    std::string reply;
    if (!scpi->query(point.getCommand, reply, errorText)) return -1;
    double number = 0.0;
    // A reply that starts with no number is refused, and the reply is quoted in the error text.
    if (!oxa::scpi::parseLeadingNumber(reply, number)) {
        setError(errorText, "Invalid numeric reply: " + reply);
        return -1;
    }
    value->value = number;
    return 0;
}

int VisaDevice::writePoint(const Point& point, PointValue* value, char* errorText) {
    // For example, a value of 12.5 goes out as the setCommand followed by " 12.5\n" and is then
    // checked through SYSTEM:ERROR?.
    return scpi->commandNumber(point.setCommand, value->value, errorText) ? 0 : -1;
}

int VisaDevice::setConfig(const char* xml, char* errorText) {
    return oxa::guarded(this, errorText, [&] { return configure(xml, errorText); });
}

int VisaDevice::configure(const char* xml, char* errorText) {
    try {
        // The old session and resource manager close once the new manager
        // stands; when it cannot be opened, the old ones stay in use.
        scpi = std::make_shared<Scpi>(dialect_);

        // A null document is read as an empty one.
        std::istringstream document(xml ? xml : "");
        if (readConfiguration(document, errorText) != 0) return -1;

        // connect may fill an empty value with the resource it chose, which
        // is then saved with the configuration.
        std::string& resource = configValue<std::string>("visa").value;
        // -1 here means that no resource was configured and none was found; failures in listing or
        // opening throw into the catch instead.
        if (scpi->connect(resource) != 0) {
            setError(errorText, "Device not connected");
            return -1;
        }
        // The result is ignored; on failure it may leave a text in errorText, which a later error
        // overwrites.
        if (remoteMode_) scpi->command("SYSTEM:REMOTE", "", errorText);

        std::string identity;
        // Success also requires SYSTEM:ERROR? to report "No error" after the query.
        if (scpi->query("*IDN?", identity, errorText)) {
            std::cout << "IDN? " << identity << std::endl;
            save_config(configFilePath());  // a configuration that cannot be saved still applies
            return 0;
        }
        if (remoteMode_) setError(errorText, "Device doesn't respond");
        return -1;
    } catch (const VisaException& e) {
        // The text has the form "VISA error <status>: <message>".
        setError(errorText, e.what());
        return -1;
    }
}
