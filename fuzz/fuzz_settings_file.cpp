// kovel.ini as it may lie on disk: the input is the file, read with the real sealer.
#include "fuzz_support.h"
#include "settings/settings_file.h"
#include "settings/sodium_password_sealer.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

using namespace vantrel;

namespace {

struct Fixture {
    QTemporaryDir dir;
    QString iniPath;
    std::unique_ptr<SodiumPasswordSealer> sealer;
    std::unique_ptr<SettingsFile> settings;
};

Fixture* fixture = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fixture = new Fixture;
    if (!fixture->dir.isValid())
        fuzz::broken("no temporary directory");
    fixture->iniPath = fixture->dir.filePath(QStringLiteral("kovel.ini"));
    fixture->sealer = std::make_unique<SodiumPasswordSealer>(
        fixture->dir.filePath(QStringLiteral("config/vantrel/password.key")));
    // A key exists, so a sealed line 4 in the input is really opened (and fails to open).
    if (!fixture->sealer->seal(QStringLiteral("x")).ok())
        fuzz::broken("no key file");
    fixture->settings = std::make_unique<SettingsFile>(fixture->iniPath, *fixture->sealer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        QFile file(fixture->iniPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
                static_cast<qint64>(size))
            fuzz::broken("cannot write the input file");
    }
    const LoadResult result = fixture->settings->load();
    fuzz::check(result.linesRead >= 0 && result.linesRead <= kSettingCount,
                "line count out of range");
    fuzz::check(result.status != LoadResult::Status::Missing, "an existing file called missing");
    if (result.status == LoadResult::Status::Ok)
        fuzz::check(result.linesRead == kSettingCount, "whole file with fewer than five lines");
    if (result.status == LoadResult::Status::Short)
        fuzz::check(result.linesRead < kSettingCount, "short file with five lines");
    // A CR always ends a line, so no value can hold one.
    for (int i = 0; i < kSettingCount; ++i) {
        fuzz::check(!result.texts[i].contains(u'\r'), "a value holds a CR");
        if (i >= result.linesRead)
            fuzz::check(result.texts[i].isEmpty(), "a value beyond the lines read");
    }
    if (result.status == LoadResult::Status::Unreadable) {
        fuzz::check(result.failure.failed() && result.failure.step == FailureStep::LoadSettings,
                    "unreadable without a reason");
        // Nothing half-read reaches the boxes, and the file is not saved over.
        fuzz::check(result.keepFile, "an unreadable file may be saved over");
        for (const QString& text : result.texts)
            fuzz::check(text.isEmpty(), "a value from an unreadable file");
    } else
        fuzz::check(result.ok(), "a failure on a file that was read");
    // A small regular file reads as its bytes do.
    const LoadResult parsed = fixture->settings->parse(fuzz::bytes(data, size));
    fuzz::check(parsed.status == result.status && parsed.texts == result.texts &&
                    parsed.linesRead == result.linesRead,
                "the file read differently from its bytes");
    return 0;
}
