#pragma once
// The site window: its terminals ("终端", TSitePanel) and the events they sent ("事件", TEventCentre), each a
// tab.
#include <QWidget>

class QTabWidget;
class TConsole;
class TEventCentre;
class TSitePanel;
class TSiteService;

class TSiteWindow : public QWidget {
    Q_OBJECT
public:
    TSiteWindow(TSiteService& site, TConsole& console, QWidget* parent = nullptr);

    TSitePanel* Terminals() const { return terminals_; }
    TEventCentre* Events() const { return events_; }

private:
    QTabWidget* tabs_;
    TSitePanel* terminals_;
    TEventCentre* events_;
};
