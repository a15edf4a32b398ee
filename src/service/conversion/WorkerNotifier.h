#pragma once

#include <QString>

/// The one road from the service's worker threads to the screen: the message boxes that a request raises
/// while it is handled. Each box is modal and shown on the GUI thread (through the message-box layer and its
/// test seam) while the worker waits, so the later requests of that connection wait for it as well. Meant for
/// worker threads; on the GUI thread the box is shown at once.
class WorkerNotifier
{
public:
    /// A JSON data set that did not convert: shown only while ChangeJsonResult.ini exists beside the program.
    /// @param reason the failure's text (what follows "数据集转换失败：")
    static void jsonConversionFailed(const QString& reason);
    /// A reportFileList parameter of a report-manager request that is not an array.
    /// @param reason the JSON reader's text
    static void reportFileListInvalid(const QString& reason);

private:
    static void show(const QString& text);
};
