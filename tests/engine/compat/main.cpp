// The compatibility report's tests. The network client needs an application object
// for its events, as the report's child makes one; no development hook of the
// caller's shell reaches the tests.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>

extern char** environ;

int main(int argc, char** argv) {
    std::vector<std::string> hooks;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DATEWEAVE_", 10) == 0) hooks.emplace_back(*e, std::strchr(*e, '=') - *e);
    for (const auto& h : hooks) ::unsetenv(h.c_str());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
