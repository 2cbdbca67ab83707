#pragma once

#include "ScreenHost.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// Every screen in each of its states, built from fixed data with its backend calls held or
// answered in place, so that each can be drawn and checked without a server. Used by the rendered
// tests (which check what each state must show) and by the screenshot command.
struct ScreenState {
    QString name;
    QString declaration;
    std::function<void(ScreenHost &)> prepare;
    QStringList mustShow;       // texts that must be visible
    QStringList mustNotShow;    // texts that must not be
    QStringList enabledButtons; // labels of visible, enabled buttons
    QStringList disabledButtons;
};

QList<ScreenState> screenStates();

// A picture file for avatars, made once per process.
QString sampleAvatarUrl();
