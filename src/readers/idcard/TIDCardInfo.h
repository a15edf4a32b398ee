#pragma once

#include <QString>

/// The result of one identity-card reading. The texts are empty unless Result is true; Msg says why not
/// when it is false.
struct TIDCardInfo {
    bool Result = false;
    QString Msg;
    QString Name;
    QString Sex;
    QString Nation;
    QString Born;
    QString Address;
    QString IDCardNo;
    QString GrantDept;
    QString UserLife;
    QString PhotoFile; ///< full path of the photo the reading produced, empty when none
    QString PhotoInfo; ///< the photo path as answered to the page
};
