#pragma once

#include <QString>

// Collapses each pair of adjacent separators to one, in one left-to-right pass, so that three in
// a row become two. Never touches the file system.
QString NormalizePath(const QString& path);
