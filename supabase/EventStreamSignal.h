#pragma once

#include <QObject>

namespace supabase {

// The wake-up signal behind EventStream (templates cannot carry signals themselves).
class EventStreamSignal : public QObject {
    Q_OBJECT
signals:
    void changed();
};

} // namespace supabase
