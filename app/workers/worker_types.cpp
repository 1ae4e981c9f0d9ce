#include "app/workers/worker_types.h"

namespace dw {

void register_signal_types() {
    static const bool registered = [] {
        qRegisterMetaType<FileItemPtr>("dw::FileItemPtr");
        qRegisterMetaType<MediaInfoPtr>("dw::MediaInfoPtr");
        qRegisterMetaType<StartInfoPtr>("dw::StartInfoPtr");
        return true;
    }();
    (void)registered;
}

}  // namespace dw
