#pragma once

#include "filelist/InputList.h"

#include <QStringList>

// Every row of the input list, in order.
inline QStringList ListRows(const InputList& list)
{
    QStringList texts;
    for (int i = 1; i <= list.count(); ++i)
        texts.append(list.textAt(i));
    return texts;
}
