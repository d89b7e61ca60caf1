#include "tests/sim/common/scpi_core.h"

namespace sim {

namespace {

constexpr size_t queueCapacity = 16;

}  // namespace

ScpiCore::ScpiCore(std::string identification, std::size_t outputs)
    : LineSimulator('\n', outputs), identification_(std::move(identification)) {}

std::string ScpiCore::respond(const std::string& request) {
    const std::string line = trim(request);
    const size_t blank = line.find_first_of(" \t");
    const std::string header = upper(line.substr(0, blank));
    const std::string argument = blank == std::string::npos ? std::string() : trim(line.substr(blank + 1));
    if (header.empty()) return "";
    if (header.back() != '?') {
        command(header, argument);
        return "";
    }
    const std::string reply = query(header, argument);
    return reply.empty() ? "" : reply + "\n";  // unknown queries: only the error
}

std::string ScpiCore::query(const std::string& header, const std::string& argument) {
    if (header == "SYSTEM:ERROR?") {
        if (flood_ != 0) {
            if (flood_ > 0) --flood_;
            return "-100,\"Command error\"";
        }
        if (errors_.empty()) return "0,\"No error\"";
        std::string entry = errors_.front();
        errors_.pop_front();
        return entry;
    }
    if (header == "*IDN?" && !identification_.empty()) return identification_;
    std::string reply = queryReply(header, argument);
    if (reply.empty()) queueError(-113, "Undefined header");
    return reply;
}

void ScpiCore::command(const std::string& header, const std::string& argument) {
    if (header == "SYSTEM:CLEAR") {
        if (refuseClear_ != 0) {
            if (refuseClear_ > 0) --refuseClear_;
            queueError(-221, "Settings conflict");
            return;
        }
        errors_.clear();
        return;
    }
    if (rejectCommands_ > 0) {
        --rejectCommands_;
        queueError(-221, "Settings conflict");
        return;
    }
    if (header == "SYSTEM:REMOTE") {
        if (refuseRemote_ > 0) {
            --refuseRemote_;
            queueError(-221, "Settings conflict");
        } else {
            remote_ = true;
        }
        return;
    }
    if (header == "SYSTEM:LOCAL") {
        remote_ = false;
        return;
    }
    if (!applyCommand(header, argument)) queueError(-113, "Undefined header");
}

void ScpiCore::queueError(int code, const std::string& message) {
    if (errors_.size() >= queueCapacity) {
        errors_.back() = "-350,\"Queue overflow\"";
        return;
    }
    errors_.push_back(std::to_string(code) + ",\"" + message + "\"");
}

bool ScpiCore::takeNumber(const std::string& argument, double low, double high, double& value) {
    if (argument.empty()) {
        queueError(-109, "Missing parameter");
    } else if (!parseNumber(argument, value)) {
        queueError(-224, "Illegal parameter value");
    } else if (value < low || value > high) {
        queueError(-222, "Data out of range");
    } else {
        return true;
    }
    return false;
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
    queueError(argument.empty() ? -109 : -224, argument.empty() ? "Missing parameter" : "Illegal parameter value");
    return false;
}

void ScpiCore::pushError(int code, const std::string& message) {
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
