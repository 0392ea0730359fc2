/*
 * Builds the site window: both pages are made over the same TSiteService and TConsole and put into
 * one tab widget that fills the window.
 */
#include "app/site/SiteWindow.h"

#include <QTabWidget>
#include <QVBoxLayout>

#include "app/site/EventCentre.h"
#include "app/site/SitePanel.h"

// tabs_ is declared first in the class, so it is already constructed when both pages take it as
// their parent.
TSiteWindow::TSiteWindow(TSiteService& site, TConsole& console, QWidget* parent)
    : QWidget(parent),
      tabs_(new QTabWidget(this)),
      terminals_(new TSitePanel(site, console, tabs_)),
      events_(new TEventCentre(site, tabs_)) {
    tabs_->setObjectName(QStringLiteral("tabSite"));
    terminals_->setObjectName(QStringLiteral("pnlSiteTerminals"));
    events_->setObjectName(QStringLiteral("pnlSiteEvents"));
    tabs_->addTab(terminals_, QStringLiteral("终端"));
    tabs_->addTab(events_, QStringLiteral("事件"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
}
