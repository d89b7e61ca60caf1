// One QCoreApplication for each test program: sockets, timers and the event
// loop need it. Headless: Core only.
#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

class QtApplication : public ::testing::Environment {
public:
    void SetUp() override { app = new QCoreApplication(argc, argv); }
    void TearDown() override {
        delete app;
        app = nullptr;
    }

private:
    int argc = 1;
    char name[16] = "pivra_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication* app = nullptr;
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace
