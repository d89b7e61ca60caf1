/*
 * Drives a relay box over a serial port at a fixed rate, keeping its own relay table and
 * configuration document rather than the framework's tables. The relays come from sphere::relays
 * at construction, and the only configuration item is the port name. configure parses it from the
 * host's XML, saves the document to the configuration file and reopens the port with it. Reading a
 * relay sends one request byte and reads one answer byte; writing sends one byte and waits for
 * nothing.
 */
#include "drivers/spherecontroller/oxasphere_controller.h"

#include <boost/asio/streambuf.hpp>
#include <boost/property_tree/ptree.hpp>
#include <fstream>
#include <iostream>
#include <sstream>

#include "drivers/spherecontroller/sphere_protocol.h"
#include "drivers/spherecontroller/sphere_table.h"
#include "framework/guarded.h"
#include "framework/scpi_serial_session.h"
#include "framework/serial_link.h"
#include "framework/serial_setup.h"

namespace pt = boost::property_tree;

namespace {

const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// The base gets empty caption and version texts; the document built by configurationXml takes its
// name, caption and version from the sphere table instead.
OXASphereController::OXASphereController() : GuardedDevice("", "", sphere::timeoutMs), portName(sphere::defaultPort) {
    registerDriver(this);
    createRelays();
}

OXASphereController::~OXASphereController() {
    relays.clear();  // then the base closes the port
}

void OXASphereController::createRelays() {
    for (const sphere::RelayRow& row : sphere::relays)
        relays[row.id] = RelayPoint{row.name, row.type, row.unit, row.readonly};
}

std::string OXASphereController::configurationXml() {
    pt::ptree tree;
    tree.put("oxautomation.<xmlattr>.version", sphere::version);
    tree.put("oxautomation.device.<xmlattr>.name", sphere::name);
    tree.put("oxautomation.device.<xmlattr>.caption", sphere::caption);
    tree.put("oxautomation.device.<xmlattr>.id", std::to_string(id));
    // The connected attribute reflects isConnected at the moment the document is built.
    tree.put("oxautomation.device.<xmlattr>.connected", boolText(isConnected()));

    pt::ptree item;
    item.put("<xmlattr>.name", sphere::portItemName);
    item.put("<xmlattr>.caption", sphere::portItemCaption);
    item.put("<xmlattr>.type", sphere::portItemType);
    item.put_value(portName);
    tree.add_child("oxautomation.device.configuration.item", item);

    // Points follow the relays container's order; the name doubles as the caption because relay
    // rows carry no caption of their own.
    for (const auto& [relayId, relay] : relays) {
        pt::ptree point;
        point.put("<xmlattr>.id", std::to_string(relayId));
        point.put("<xmlattr>.name", relay.name);
        point.put("<xmlattr>.caption", relay.name);
        point.put("<xmlattr>.unit", relay.unit);
        point.put("<xmlattr>.type", relay.type);
        point.put("<xmlattr>.readonly", boolText(relay.readonly));
        tree.add_child("oxautomation.device.points.point", point);
    }
    return documentText(tree);
}

int OXASphereController::parseConfiguration(std::istream& xml, char* errorText) {
    pt::ptree tree;
    if (readDocument(xml, tree, errorText) != 0) return -1;  // the port stays as it was
    const auto item = tree.get_child_optional("oxautomation.device.configuration.item");
    // A document without the item resets the port name to the default rather than keeping the
    // current one.
    portName = item ? item->data() : std::string(sphere::defaultPort);
    return 0;
}

int OXASphereController::getConfig(char* buffer, char* errorText) {
    return oxa::guarded(this, errorText, [&] {
        std::ifstream file(configFilePath());
        // A malformed file leaves its text for the caller; the document
        // comes all the same.
        if (file) parseConfiguration(file, errorText);
        return answerConfigRequest(buffer, configurationXml());
    });
}

int OXASphereController::save_config(const std::string& path) {
    return saveDocument(path, configurationXml());
}

int OXASphereController::configure(const char* xml, char* errorText) {
    // The port is closed before parsing, so a document that fails to parse leaves it closed.
    closeSerialPort(comPort);

    std::istringstream document(xml ? xml : "");
    if (parseConfiguration(document, errorText) != 0) return -1;
    save_config(configFilePath());  // a configuration that cannot be saved still applies
    return openConfiguredPort(*this, comPort, portName, sphere::baudRate, errorText);
}

bool OXASphereController::writeByte(ScpiSerialSession& session, unsigned char byte) {
    boost::asio::streambuf request;
    request.sputc(static_cast<char>(byte));
    return session.write(request);
}

bool OXASphereController::readByte(ScpiSerialSession& session, unsigned char& byte) {
    return session.readByte(byte);
}

int OXASphereController::readPoint(int pointId, PointValue* value, char* errorText) {
    unsigned char request = 0;
    if (!sphere::stateRequest(pointId, request)) {
        setError(errorText, "Not supported point number.");
        return -1;
    }
    if (!value) {
        setError(errorText, "No point value");
        return -1;
    }
    ScpiSerialSession session(comPort, timeoutMs, this);
    // A late answer to an earlier request would pass for this relay's state.
    session.discardInput();
    unsigned char answer = '0';
    if (!writeByte(session, request) || !readByte(session, answer)) {
        setError(errorText, "Relay state reading failed");
        return -1;
    }
    // Any answer that isOn does not accept reads as 0, so off and unexpected answers look the
    // same.
    value->value = sphere::isOn(answer) ? 1.0 : 0.0;
    return 0;
}

int OXASphereController::writePoint(int pointId, PointValue* value, char* errorText) {
    unsigned char request = 0;
    // This call with 0.0 only checks the point id before value is checked for null. The byte
    // actually sent is built below from the real value.
    if (!sphere::switchRequest(pointId, 0.0, request)) {
        setError(errorText, "Not supported point number.");
        return -1;
    }
    if (!value) {
        setError(errorText, "No point value");
        return -1;
    }
    sphere::switchRequest(pointId, value->value, request);
    ScpiSerialSession session(comPort, timeoutMs, this);
    if (!writeByte(session, request)) {
        setError(errorText, "Setting relay state failed");
        return -1;
    }
    // Success means the byte was written; the relay's new state is not read back.
    return 0;
}
