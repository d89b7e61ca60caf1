// oxa_sim_fastphotometer: a simulated fast photometer on a pseudo-terminal
// and a loopback TCP port, so that the engine and the driver can be tried
// without the instrument. Prints the device path, then the TCP port on
// 127.0.0.1, and serves until interrupted.
//
//   oxa_sim_fastphotometer [--link PATH] [--verbose] [--speed FACTOR]
//                          [--constant RAW | --ramp START STEP |
//                           --sine CENTRE AMPLITUDE PERIOD]
//                          [--temperature BYTE5 BYTE6] [--counter N]
//                          [--image FILE]
//
//   --speed FACTOR  1 streams at the real rate (default), k at k times it,
//                   0 as fast as the line takes the frames
//   --temperature   the sample frames' temperature bytes (default: bytes
//                   that read about 25 degrees Celsius in each frame kind)
//   --image FILE    the 16384-byte calibration image in the flash banks
//                   (default: a built-in version-9 calibration); a file of
//                   another size is refused
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "tests/sim/common/program.h"
#include "tests/sim/fastphotometer/fastphotometer_server.h"
#include "tests/sim/fastphotometer/fastphotometer_simulator.h"

namespace {

int usage(const char* program) {
    std::cerr << "usage: " << program
              << " [--link PATH] [--verbose] [--speed FACTOR]"
                 " [--constant RAW | --ramp START STEP | --sine CENTRE AMPLITUDE PERIOD]"
                 " [--temperature BYTE5 BYTE6] [--counter N] [--image FILE]\n";
    return 2;
}

bool number(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    sim::blockStopSignals();
    sim::CommonOptions common;
    double speed = 1.0;
    sim::Waveform waveform;
    bool temperatureGiven = false;
    double byte5 = 0, byte6 = 0, counter = 0;
    std::string imageFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const int left = argc - 1 - i;
        if (sim::takeCommonOption(argc, argv, i, common)) continue;
        bool ok = true;
        if (arg == "--speed" && left >= 1) {
            ok = number(argv[++i], speed) && speed >= 0.0;
        } else if (arg == "--constant" && left >= 1) {
            waveform.shape = sim::Waveform::Constant;
            ok = number(argv[++i], waveform.level);
        } else if (arg == "--ramp" && left >= 2) {
            waveform.shape = sim::Waveform::Ramp;
            ok = number(argv[i + 1], waveform.level) && number(argv[i + 2], waveform.step);
            i += 2;
        } else if (arg == "--sine" && left >= 3) {
            waveform.shape = sim::Waveform::Sine;
            ok = number(argv[i + 1], waveform.level) && number(argv[i + 2], waveform.amplitude) &&
                 number(argv[i + 3], waveform.period) && waveform.period > 0.0;
            i += 3;
        } else if (arg == "--temperature" && left >= 2) {
            ok = number(argv[i + 1], byte5) && number(argv[i + 2], byte6) && byte5 >= 0 && byte5 <= 255 && byte6 >= 0 &&
                 byte6 <= 255;
            temperatureGiven = true;
            i += 2;
        } else if (arg == "--counter" && left >= 1) {
            ok = number(argv[++i], counter) && counter >= 0 && counter <= 65535;
        } else if (arg == "--image" && left >= 1) {
            imageFile = argv[++i];
        } else {
            ok = false;
        }
        if (!ok) return usage(argv[0]);
    }

    return sim::runProgram("oxa_sim_fastphotometer", [&] {
        sim::FastPhotometerSimulator simulator;  // outlives the server that calls it
        simulator.setSpeed(speed);
        simulator.setWaveform(waveform);
        if (temperatureGiven)
            simulator.setTemperatureBytes(static_cast<std::uint8_t>(byte5), static_cast<std::uint8_t>(byte6));
        simulator.setNextCounter(static_cast<std::uint16_t>(counter));
        if (!imageFile.empty()) {
            std::ifstream in(imageFile, std::ios::binary);
            if (!in) {
                std::cerr << "cannot read " << imageFile << "\n";
                return 1;
            }
            const sim::Bytes image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // A shorter file would leave the rest of the banks zero: not the
            // image the person meant to serve.
            if (image.size() != sim::kImageBytes) {
                std::cerr << imageFile << " holds " << image.size() << " bytes; a calibration image is "
                          << sim::kImageBytes << " bytes\n";
                return 1;
            }
            simulator.setImage(image);
        }
        if (common.verbose)
            simulator.onRequest([](const sim::RecordedRequest& r) { std::cerr << sim::describe(r) << std::endl; });
        sim::FastPhotometerServer server(simulator);
        return sim::serveUntilStopped("Fast photometer simulator", server.ptyPath(), common,
                                      {std::to_string(server.tcpPort())});
    });
}
