#include "service/app/TFrmKorvane.h"
#include "service/app/TSysManage.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setQuitOnLastWindowClosed(false);

    TSysManage sysManage;
    TFrmKorvane form(sysManage);
    return app.exec();
}
