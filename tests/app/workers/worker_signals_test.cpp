// Worker signals: their argument types, and that object arguments cross to the GUI
// thread by queued delivery, by reference.
#include <gtest/gtest.h>

#include <QMetaMethod>

#include "app/workers/codec_thread.h"
#include "app/workers/encode_worker.h"
#include "app/workers/encoder_worker.h"
#include "app/workers/preview_worker.h"
#include "app/workers/probe_worker.h"
#include "tests/app/app_test_util.h"

namespace {

// Starts at methodOffset() to leave out inherited methods, so QThread's own signals don't appear.
// Slots and other invokable methods are filtered out by type.
QStringList signals_of(const QMetaObject& meta) {
    QStringList out;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod m = meta.method(i);
        if (m.methodType() == QMetaMethod::Signal) out << QString::fromLatin1(m.methodSignature());
    }
    return out;
}

TEST(AppSignals, WorkerSignalsInDeclarationOrder) {
    // The whole list is compared, so an added, removed or reordered signal fails as well as a
    // changed argument type. Signatures are in Qt's normalised form, without spaces after commas.
    EXPECT_EQ(signals_of(dw::ProbeWorker::staticMetaObject),
              QStringList{"probed(dw::FileItemPtr,dw::MediaInfoPtr,dw::StartInfoPtr,QString)"});
    EXPECT_EQ(signals_of(dw::PreviewWorker::staticMetaObject), QStringList{"done(int,QString,QString)"});
    EXPECT_EQ(signals_of(dw::CodecThread::staticMetaObject), QStringList{"done(QString)"});
    EXPECT_EQ(signals_of(dw::EncoderWorker::staticMetaObject), QStringList{"found(QString,QString)"});
    // The outer parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(signals_of(dw::EncodeWorker::staticMetaObject),
              (QStringList{"progress(int,double,double,QString)", "file_done(int,bool,QString,QString)",
                           "finished_all(int,int,bool)", "no_encoder(QString)"}));
    EXPECT_EQ(dw::EncodeWorker::PARALLEL, 2);
}

// Replaces the probing loop with two fixed emissions from the worker thread, one success and one
// failure. The objects are public members so that the test can compare their addresses with what
// arrives.
class EmittingProbe : public dw::ProbeWorker {
public:
    dw::FileItemPtr item = std::make_shared<dw::FileItem>("/videos/a.mp4");
    std::shared_ptr<dw::MediaInfo> info = std::make_shared<dw::MediaInfo>();

protected:
    void run() override {
        emit probed(item, info, nullptr, QString());
        emit probed(item, nullptr, nullptr, QStringLiteral("not a video"));
    }
};

// Checks that queued delivery hands over the same objects rather than copies.
TEST(AppSignals, ProbedDeliversTheEntryItselfOnTheGuiThread) {
    QApplication* app = dwtest::app();
    EmittingProbe worker;
    struct Seen {
        dw::FileItem* item;
        const dw::MediaInfo* info;
        const dw::StartInfo* start;
        QString error;
        bool on_gui_thread;
    };
    std::vector<Seen> seen;
    QObject receiver;  // lives on the GUI thread
    QObject::connect(
        &worker, &dw::ProbeWorker::probed, &receiver,
        [&](dw::FileItemPtr item, dw::MediaInfoPtr info, dw::StartInfoPtr start, QString error) {
            // Raw addresses are enough here: the worker keeps owning the entry and info until the
            // test ends.
            seen.push_back({item.get(), info.get(), start.get(), error, QThread::currentThread() == app->thread()});
        });
    worker.start();
    ASSERT_TRUE(worker.wait(5000));
    EXPECT_TRUE(seen.empty());  // queued until the GUI thread processes events
    // Delivery needs the event loop to run, so the count is polled rather than checked once.
    ASSERT_TRUE(dwtest::wait_until([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[0].item, worker.item.get());
    EXPECT_EQ(seen[0].info, worker.info.get());
    EXPECT_EQ(seen[0].start, nullptr);
    EXPECT_TRUE(seen[0].error.isEmpty());
    EXPECT_EQ(seen[1].item, worker.item.get());
    EXPECT_EQ(seen[1].info, nullptr);
    EXPECT_EQ(seen[1].error, "not a video");
    for (const auto& s : seen) EXPECT_TRUE(s.on_gui_thread);
}

}  // namespace
