#pragma once

#include <QString>

// The fake converter programs beside the tests, chosen through VELMORA_CONVERT.
inline QString FakeConverter(const char* name)
{
    return QStringLiteral(VELMORA_FAKES_DIR "/") + QString::fromUtf8(name);
}
