/*
 * Holds the vendor's web pages and support mail address; error reports name the address.
 */
#pragma once

#include <QString>

namespace Vendor {
inline const QString HomePage = QStringLiteral("https://www.velmora.app/");
inline const QString ContactPage = QStringLiteral("https://www.velmora.app/contact");
inline const QString SupportEmail = QStringLiteral("support@velmora.app");
} // namespace Vendor
