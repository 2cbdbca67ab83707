#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The body of "send-plimzet" that answers `received` (a row of public.plimzets): to its sender,
// with the same settings, and with `emoji`, or the received emoji when none is given (echo).
QJsonObject replyBody(const QJsonObject &received, const std::optional<QString> &emoji);

// "large, short, burst": the settings of a plimzet as a log line shows them.
QString describeSettings(const QJsonObject &settings);
