// The computer's zone for one test, through the development hook.
#pragma once

#include <string>

#include "engine/time/localtime.h"
#include "tests/engine/test_util.h"

namespace dwtest {

// The computer's zone read as `key` (through the development hook) while the object
// lives; then the zone of before again (the variables and the zone cache), so tests
// that share the process see the zone they started with.
class ZoneHook {
public:
    ZoneHook() {
        env_.keep("TZ");
        env_.keep("DATEWEAVE_TZ");
    }
    explicit ZoneHook(const std::string& key) : ZoneHook() { use(key); }
    ~ZoneHook() {
        env_.restore();
        dw::reset_local_zone();
    }
    ZoneHook(const ZoneHook&) = delete;
    ZoneHook& operator=(const ZoneHook&) = delete;
    void use(const std::string& key) const {
        env_.unset("TZ");
        env_.set("DATEWEAVE_TZ", key);
        dw::reset_local_zone();
    }

private:
    mutable EnvGuard env_;
};

}  // namespace dwtest
