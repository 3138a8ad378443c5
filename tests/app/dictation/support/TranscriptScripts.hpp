#pragma once

#include <QStringList>

namespace dictationtest {

// One sentence per script the transcripts of the desktop tests come in: Latin with accents,
// Cyrillic, CJK and Arabic.
inline const QStringList transcriptScripts {
    QStringLiteral("Ďakujem, že ste prišli včas — à bientôt, Zoë!"),
    QStringLiteral("Съешь же ещё этих мягких французских булок"),
    QStringLiteral("今日は良い天気ですね。我们明天见"),
    QStringLiteral("مرحبا بكم في بيتنا الجديد"),
};

} // namespace dictationtest
