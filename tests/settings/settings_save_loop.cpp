// Saves kovel.ini in the given directory over and over until it is killed; after the first save
// it writes one byte to stdout, so the killer knows saves are under way.
#include "settings/settings_file.h"
#include "settings/sodium_password_sealer.h"

#include <QDir>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    vantrel::SodiumPasswordSealer sealer(vantrel::SodiumPasswordSealer::defaultKeyPath());
    const vantrel::SettingsFile settings(
        QDir(QString::fromLocal8Bit(argv[1])).filePath("kovel.ini"), sealer);
    const vantrel::SettingTexts texts{"pop.example.jp", "smtp.example.jp", "pc@example.jp",
                                      "secret", "mob@docomo.ne.jp"}; // as the test has it
    for (long i = 0;; ++i) {
        const vantrel::SaveResult saved = settings.save(texts);
        if (!saved.ok()) {
            std::fprintf(stderr, "save %ld failed: kind %d, %s\n", i,
                         static_cast<int>(saved.failure.kind), qPrintable(saved.failure.detail));
            return 1;
        }
        if (i == 0 && ::write(STDOUT_FILENO, "s", 1) != 1)
            return 1;
    }
}
