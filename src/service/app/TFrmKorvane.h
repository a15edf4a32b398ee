#pragma once

#include <QWidget>
#include <memory>

class QLabel;
class TSysManage;
class TdmDatabase;

/// Korvane's main form (hidden): opens the local database, purges old error records and opens the service
/// on the Config.ini port, showing the service state in its message line.
class TFrmKorvane : public QWidget
{
    Q_OBJECT

public:
    explicit TFrmKorvane(TSysManage& sysManage, QWidget* parent = nullptr);
    ~TFrmKorvane() override;

    /// The message line's text (service state or the port error).
    QString messageText() const;

private:
    void FormCreate();
    void ShowServiceState(bool active, int port);

    TSysManage& m_sysManage;
    std::unique_ptr<TdmDatabase> m_database;
    QLabel* m_messageLabel;
};
