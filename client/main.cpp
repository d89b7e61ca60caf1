/*
 * Builds the Qt application, returns pivra::run on its arguments, and prints any escaping
 * exception to stderr.
 */
#include <QCoreApplication>
#include <cstdio>
#include <exception>

#include "pivra.h"

int main(int argc, char* argv[]) {
    try {
        QCoreApplication app(argc, argv);
        return pivra::run(QCoreApplication::arguments());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pivra: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "pivra: unexpected failure\n");
    }
    // Reached only after an exception.
    return 3;
}
