#include <QTest>
class TestUploadWindow : public QObject
{
    Q_OBJECT
};
QTEST_MAIN(TestUploadWindow)
#include "tst_upload_window.moc"
