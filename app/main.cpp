#include <cstdio>

#include "engine/stamp_engine.h"

int main(int, char**) {
    std::printf("%s %s: the engine is built; the window is not built yet.\n",
                dw::APP_NAME.data(), dw::APP_VERSION.data());
    return 0;
}
