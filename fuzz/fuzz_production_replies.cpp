// The production tests' handling of what the instrument answers: bytes as a
// catalogue reply, read replies and card-file words, through the device
// list, the level-meter, auxiliary-card and daughter-pair choice, the card
// directories, the card floats and the ranking of reply tokens. Every card
// directory stays below the SPI master directory and names only card
// directories; a reply ranks as "VALID" or one of the failure tokens.
#include "fuzzsupport.h"

#include "VNVarnixTest.h"

#include <QRegularExpression>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const QString text = vnfuzz::text(data, size);
    const QString halDir = QStringLiteral("/sys/atmel_spi.1/");
    static const QRegularExpression cards(QStringLiteral("\\A(spi1\\.[0-9]/)*\\z"));

    const QStringList entries = VNVarnix::splitCatalogue(text);
    for (const QString& entry : entries)
        if (entry.contains(QLatin1String(":DEV:")))
            std::abort();
    for (const QString& token : {QStringLiteral(":LVL"), QStringLiteral(":AUX")}) {
        const QString uid = VNVarnix::lastEntryWith(entries, token);
        if (uid.contains(token))
            std::abort();
        const QString dir = VNVarnix::cardDir(halDir, uid);
        if (!dir.startsWith(halDir) || !cards.match(dir.mid(halDir.size())).hasMatch())
            std::abort();
    }
    const int pair = VNVarnix::daughterPair(entries);
    if (pair < -1 || pair > 2)
        std::abort();

    // Each piece as a reply, a UID and a card word.
    for (const QString& piece : text.split(QLatin1Char('\n'))) {
        const QString status = VNVarnix::replyStatus(piece);
        if (status != VNVarnix::ValidToken && !VNVarnix::FailureTokens.contains(status))
            std::abort();
        const QString dir = VNVarnix::cardDir(halDir, piece);
        if (!dir.startsWith(halDir) || !cards.match(dir.mid(halDir.size())).hasMatch())
            std::abort();
        const double value = fconv(piece);
        if (value != value && !piece.trimmed().isEmpty() && piece.toUInt() == 0)
            std::abort();  // only the bits of a NaN read as NaN
        (void)invertedFCONV(value);
        (void)VNVarnix::valueOf(piece.section(QLatin1Char(':'), -1));
    }
    return 0;
}
