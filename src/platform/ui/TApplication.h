#pragma once

#include <QApplication>

/// The programs' QApplication: an exception escaping an event handler is shown in the error box
/// (ShowErrorBox with its message) instead of ending the program; the window stays open and the program goes on.
class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
