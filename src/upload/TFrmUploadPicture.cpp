/*
 * Builds and runs the picture upload dialog. The window holds name and folder fields, a file grid
 * shown through a filtering proxy over UploadFileModel, a row of buttons, a thin progress bar, and
 * two overlay panels: one for viewing a picture and one for showing a result. The first show runs
 * FormShow, which loads the ini settings, parses ParamText as a JSON object, derives image names
 * and order numbers, lists the matching folder files into the model and starts timerTask. Choosing
 * a new folder saves the settings and rebuilds the list the same way. Grid positions are proxy
 * rows; data is read from the model after mapping the current proxy row to its source row.
 */
#include "upload/TFrmUploadPicture.h"

#include "data/json/JsonValue.h"
#include "platform/core/AppPaths.h"
#include "platform/ini/TIniFile.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ScreenFit.h"
#include "upload/UploadFileModel.h"
#include "upload/UploadNames.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDate>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{

// The ini section and keys for the folder and the two check boxes; the check boxes are stored as
// the kYes or kNo text.
const QString kSection = QStringLiteral("图片上传配置");
const QString kKeyFolder = QStringLiteral("图片文件夹");
const QString kKeyAutoUpload = QStringLiteral("自动上传图片");
const QString kKeyAutoClose = QStringLiteral("上传成功自动关闭");
const QString kYes = QStringLiteral("是");
const QString kNo = QStringLiteral("否");

const QColor kSkyBlue(166, 202, 240);
const QColor kPaleYellow(254, 255, 225);
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);

// When set, it replaces the file dialog in rbbSetPictureDirClick; being file-wide, it applies to
// every dialog made afterwards.
TFrmUploadPicture::FolderChooser s_folderChooser;

/// Filters rows by one text per column (contained, letter case ignored); an empty text passes every row.
class FileFilterProxy : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setColumnFilter(int column, const QString& text)
    {
        // An empty text keeps its key in the map, and filterAcceptsRow then skips it.
        m_filters[column] = text;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override
    {
        // A row passes only if each non-empty filter text is contained in its own column; "ab" on
        // one column and "x" on another keep only rows that match both.
        for (auto it = m_filters.cbegin(); it != m_filters.cend(); ++it) {
            if (it.value().isEmpty()) {
                continue;
            }
            const QString cell = sourceModel()->index(sourceRow, it.key(), sourceParent).data().toString();
            if (!cell.contains(it.value(), Qt::CaseInsensitive)) {
                return false;
            }
        }
        return true;
    }

private:
    QMap<int, QString> m_filters;
};

/// The file grid: shows "<无数据>" while it has no rows.
class FileListView : public QTableView
{
public:
    using QTableView::QTableView;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QTableView::paintEvent(event);
        // Drawn over the viewport after the base painting; the proxy's count is used, so a filter
        // that hides every row also shows the text.
        if (model() && model()->rowCount() == 0) {
            QPainter painter(viewport());
            painter.drawText(viewport()->rect(), Qt::AlignCenter, QStringLiteral("<无数据>"));
        }
    }
};

QLineEdit* readOnlyEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setReadOnly(true);
    QPalette palette = edit->palette();
    // A pale yellow base marks the box as a display-only field.
    palette.setColor(QPalette::Base, kPaleYellow);
    edit->setPalette(palette);
    return edit;
}

QLabel* label(QWidget* parent, const QString& text, const char* name)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

QPushButton* button(QWidget* parent, const QString& text, const char* name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    // With autoDefault off, Enter in the dialog does not press whichever button last had focus.
    b->setAutoDefault(false);
    return b;
}

/// Colours the text of an enabled @p widget; a disabled one keeps the style's grey text.
void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    // The Disabled group is left alone so that a disabled widget keeps the style's grey text.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Text, colour);
        palette.setColor(group, QPalette::WindowText, colour);
        palette.setColor(group, QPalette::ButtonText, colour);
    }
    widget->setPalette(palette);
}

} // namespace

TFrmUploadPicture::TFrmUploadPicture(QWidget* owner)
    : QDialog(owner)
{
    buildUi();
}

TFrmUploadPicture::~TFrmUploadPicture()
{
    // The grid outlives this part of the window: its header must not place the filters any more.
    dbgeFileList->horizontalHeader()->disconnect(this);
    dbgeFileList->horizontalScrollBar()->disconnect(this);
}

void TFrmUploadPicture::setFolderChooserForTesting(FolderChooser chooser)
{
    // The chooser is stored in the file-wide variable, so it stays in force until it is replaced.
    s_folderChooser = std::move(chooser);
}

bool TFrmUploadPicture::isRunning() const
{
    return m_running;
}

TPictureRequests& TFrmUploadPicture::requests()
{
    return m_requests;
}

void TFrmUploadPicture::setRowPause(int ms)
{
    m_rowPauseMs = ms;
}

void TFrmUploadPicture::buildUi()
{
    setObjectName(QStringLiteral("FrmUploadPicture"));
    setWindowTitle(QStringLiteral("上传图片"));
    resize(902, 624);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(14);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kSkyBlue);
    setPalette(palette);
    setAutoFillBackground(true);

    // Takes the keyboard focus so that no visible box shows a caret.
    redtFocus = readOnlyEdit(this, "redtFocus");
    // A 1x1 box in the corner can hold focus while staying practically invisible.
    redtFocus->setFixedSize(1, 1);
    redtFocus->move(0, 0);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 10, 10, 8);
    outer->addLayout(body, 1);

    auto* lists = new QGridLayout;
    Label7 = label(this, QStringLiteral("上传图片列表"), "Label7");
    redtImgNames = readOnlyEdit(this, "redtImgNames");
    Label9 = label(this, QStringLiteral("上传图片数量"), "Label9");
    redtImgNamesCount = readOnlyEdit(this, "redtImgNamesCount");
    Label1 = label(this, QStringLiteral("本地图片文件夹"), "Label1");
    redtPictureDir = readOnlyEdit(this, "redtPictureDir");
    Label4 = label(this, QStringLiteral("本地图片数量"), "Label4");
    redtPictureCount = readOnlyEdit(this, "redtPictureCount");
    redtImgNamesCount->setFixedWidth(90);
    redtPictureCount->setFixedWidth(90);
    lists->addWidget(Label7, 0, 0);
    lists->addWidget(redtImgNames, 0, 1);
    lists->addWidget(Label9, 0, 2);
    lists->addWidget(redtImgNamesCount, 0, 3);
    lists->addWidget(Label1, 1, 0);
    lists->addWidget(redtPictureDir, 1, 1);
    lists->addWidget(Label4, 1, 2);
    lists->addWidget(redtPictureCount, 1, 3);
    lists->setColumnStretch(1, 1);
    body->addLayout(lists);

    auto* gridTitle = label(this, QStringLiteral("图片文件列表(双击查看)"), "lblFileListTitle");
    gridTitle->setAlignment(Qt::AlignCenter);
    body->addWidget(gridTitle);

    cdsFileList = new UploadFileModel(this);
    cdsFileList->setObjectName(QStringLiteral("cdsFileList"));
    m_proxy = new FileFilterProxy(this);
    m_proxy->setSourceModel(cdsFileList);
    m_filterBar = new QWidget(this);
    m_filterBar->setObjectName(QStringLiteral("fileListFilterBar"));
    m_filterBar->setFixedHeight(24);
    // One filter box is made per column from ColFileName to the last, so m_filters[i] serves
    // column ColFileName + i, which placeFilters relies on.
    for (int column = UploadFileModel::ColFileName; column < UploadFileModel::ColumnCount; ++column) {
        auto* filter = new QLineEdit(m_filterBar);
        filter->setObjectName(QStringLiteral("filterEdit%1").arg(column));
        filter->setPlaceholderText(QStringLiteral("筛选"));
        filter->setClearButtonEnabled(true);
        connect(filter, &QLineEdit::textChanged, this, [this, column](const QString& text) {
            // The cast holds because m_proxy was created as a FileFilterProxy just above.
            static_cast<FileFilterProxy*>(m_proxy)->setColumnFilter(column, text);
        });
        m_filters.append(filter);
    }
    body->addWidget(m_filterBar);

    dbgeFileList = new FileListView(this);
    dbgeFileList->setObjectName(QStringLiteral("dbgeFileList"));
    dbgeFileList->setModel(m_proxy);
    dbgeFileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbgeFileList->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbgeFileList->setSelectionMode(QAbstractItemView::SingleSelection);
    dbgeFileList->setSortingEnabled(true);
    // Column -1 keeps the model's own row order until the user clicks a header.
    dbgeFileList->sortByColumn(-1, Qt::AscendingOrder);
    dbgeFileList->setTextElideMode(Qt::ElideRight);
    dbgeFileList->setWordWrap(false);
    dbgeFileList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    dbgeFileList->verticalHeader()->setDefaultSectionSize(22);
    dbgeFileList->verticalHeader()->hide();
    // The order number column stays in the model but is hidden from the grid.
    dbgeFileList->setColumnHidden(UploadFileModel::ColOrderNo, true);
    dbgeFileList->setColumnWidth(UploadFileModel::ColFileName, 200);
    dbgeFileList->setColumnWidth(UploadFileModel::ColStatus, 112);
    // The details width set here is replaced on every grid resize by eventFilter.
    dbgeFileList->setColumnWidth(UploadFileModel::ColDetails, 524);
    body->addWidget(dbgeFileList, 1);
    // Lines each filter box up with its column: the x of the viewport inside the grid plus the
    // section's viewport position, which already includes the horizontal scroll. A section at
    // viewport position 200, with the viewport at x 1, puts its box at x 201.
    const auto placeFilters = [this]() {
        const int offset = dbgeFileList->viewport()->geometry().x();
        for (int i = 0; i < m_filters.size(); ++i) {
            const int column = UploadFileModel::ColFileName + i;
            const QHeaderView* header = dbgeFileList->horizontalHeader();
            m_filters[i]->setGeometry(
                offset + header->sectionViewportPosition(column), 0, header->sectionSize(column), 24);
        }
    };
    // Resizing a section, a header geometry change and horizontal scrolling each move the
    // sections, so each one re-places the boxes.
    connect(dbgeFileList->horizontalHeader(), &QHeaderView::sectionResized, this, placeFilters);
    connect(dbgeFileList->horizontalHeader(), &QHeaderView::geometriesChanged, this, placeFilters);
    connect(dbgeFileList->horizontalScrollBar(), &QScrollBar::valueChanged, this, placeFilters);

    auto* orderRow = new QWidget(this);
    orderRow->setObjectName(QStringLiteral("orderNoRow"));
    auto* orderLayout = new QHBoxLayout(orderRow);
    orderLayout->setContentsMargins(0, 0, 0, 0);
    Label2 = label(orderRow, QStringLiteral("订单编号列表"), "Label2");
    redtOrderNoList = readOnlyEdit(orderRow, "redtOrderNoList");
    Label3 = label(orderRow, QStringLiteral("订单编号数量"), "Label3");
    redtOrderCount = readOnlyEdit(orderRow, "redtOrderCount");
    orderLayout->addWidget(Label2);
    orderLayout->addWidget(redtOrderNoList, 1);
    orderLayout->addWidget(Label3);
    orderLayout->addWidget(redtOrderCount);
    // The order number row is built but hidden; ShowListInfo still fills its fields, and its label
    // still takes double clicks.
    orderRow->hide();
    body->addWidget(orderRow);

    auto* bottom = new QGridLayout;
    auto* checks = new QHBoxLayout;
    rckbAutoUpload = new QCheckBox(QStringLiteral("自动上传图片"), this);
    rckbAutoUpload->setObjectName(QStringLiteral("rckbAutoUpload"));
    // Checked by default here; LoadUploadConfig then sets both boxes from the ini file.
    rckbAutoUpload->setChecked(true);
    rckbUploadSuccessAutoClose = new QCheckBox(QStringLiteral("上传成功自动关闭"), this);
    rckbUploadSuccessAutoClose->setObjectName(QStringLiteral("rckbUploadSuccessAutoClose"));
    checks->addWidget(rckbAutoUpload);
    checks->addWidget(rckbUploadSuccessAutoClose);
    checks->addStretch();
    bottom->addLayout(checks, 0, 0);
    pnlButton = new QWidget(this);
    pnlButton->setObjectName(QStringLiteral("pnlButton"));
    auto* buttons = new QHBoxLayout(pnlButton);
    buttons->setContentsMargins(0, 0, 0, 0);
    rbbUpload = button(pnlButton, QStringLiteral("上传图片"), "rbbUpload");
    setTextColour(rbbUpload, kGreen);
    rbbSetPictureDir = button(pnlButton, QStringLiteral("图片文件夹"), "rbbSetPictureDir");
    rbbClose = button(pnlButton, QStringLiteral("关闭"), "rbbClose");
    setTextColour(rbbClose, kRed);
    for (QPushButton* b : {rbbUpload, rbbSetPictureDir, rbbClose}) {
        b->setMinimumSize(100, 30);
        buttons->addWidget(b);
    }
    bottom->addWidget(pnlButton, 0, 1);
    // Stretch on both outer columns centres the button panel in the bottom row.
    bottom->setColumnStretch(0, 1);
    bottom->setColumnStretch(2, 1);
    body->addLayout(bottom);

    rpbUploadPicture = new QProgressBar(this);
    rpbUploadPicture->setObjectName(QStringLiteral("rpbUploadPicture"));
    rpbUploadPicture->setFixedHeight(4);
    rpbUploadPicture->setTextVisible(false);
    rpbUploadPicture->setRange(0, 100);
    rpbUploadPicture->setStyleSheet(
        QStringLiteral("QProgressBar{border:0;background:transparent;}QProgressBar::chunk{background:rgb(255,0,0);}"));
    // Hidden at the start; barSpace keeps its 4 pixels either way.
    rpbUploadPicture->setVisible(false);
    auto* barSpace = new QWidget(this); // keeps the bar's place so that the layout does not jump
    barSpace->setFixedHeight(4);
    auto* barLayout = new QVBoxLayout(barSpace);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->addWidget(rpbUploadPicture);
    outer->addWidget(barSpace);

    // The viewer panel, over the whole window while shown.
    pnlShowPicture = new QFrame(this);
    pnlShowPicture->setObjectName(QStringLiteral("pnlShowPicture"));
    pnlShowPicture->setAutoFillBackground(true);
    pnlShowPicture->setFrameShape(QFrame::StyledPanel);
    auto* viewer = new QVBoxLayout(pnlShowPicture);
    imgUploadPicture = label(pnlShowPicture, {}, "imgUploadPicture");
    imgUploadPicture->setAlignment(Qt::AlignCenter);
    // Ignored size policy stops the label's pixmap from forcing the panel larger; layoutOverlays
    // scales the pixmap to the label instead.
    imgUploadPicture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    viewer->addWidget(imgUploadPicture, 1);
    lblRecordNo = label(pnlShowPicture, {}, "lblRecordNo");
    lblRecordNo->setAlignment(Qt::AlignCenter);
    viewer->addWidget(lblRecordNo);
    auto* fields = new QHBoxLayout;
    redtOrderNoShow = readOnlyEdit(pnlShowPicture, "redtOrderNoShow");
    redtFileNameShow = readOnlyEdit(pnlShowPicture, "redtFileNameShow");
    redtStatusShow = readOnlyEdit(pnlShowPicture, "redtStatusShow");
    fields->addWidget(label(pnlShowPicture, QStringLiteral("订单"), "lblOrderNoShow"));
    fields->addWidget(redtOrderNoShow, 1);
    fields->addWidget(label(pnlShowPicture, QStringLiteral("文件"), "lblFileNameShow"));
    fields->addWidget(redtFileNameShow, 2);
    fields->addWidget(label(pnlShowPicture, QStringLiteral("状态"), "lblStatusShow"));
    fields->addWidget(redtStatusShow, 1);
    viewer->addLayout(fields);
    auto* moves = new QHBoxLayout;
    rbbFirstPicture = button(pnlShowPicture, QStringLiteral("第一张"), "rbbFirstPicture");
    rbbPriorPicture = button(pnlShowPicture, QStringLiteral("上一张"), "rbbPriorPicture");
    rbbNextPicture = button(pnlShowPicture, QStringLiteral("下一张"), "rbbNextPicture");
    rbbLastPicture = button(pnlShowPicture, QStringLiteral("最后一张"), "rbbLastPicture");
    rbbReturn = button(pnlShowPicture, QStringLiteral("返回"), "rbbReturn");
    moves->addStretch();
    // The where value is 0 for first, 1 for prior, 2 for next and 3 for last, in the order
    // movePicture decodes it.
    int where = 0;
    for (QPushButton* b : {rbbFirstPicture, rbbPriorPicture, rbbNextPicture, rbbLastPicture}) {
        moves->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, where]() { movePicture(where); });
        ++where;
    }
    moves->addWidget(rbbReturn);
    moves->addStretch();
    viewer->addLayout(moves);
    pnlShowPicture->hide();

    // The result panel, centred while shown.
    pnlShowResult = new QFrame(this);
    pnlShowResult->setObjectName(QStringLiteral("pnlShowResult"));
    pnlShowResult->setAutoFillBackground(true);
    pnlShowResult->setFrameShape(QFrame::Box);
    QPalette grey = pnlShowResult->palette();
    grey.setColor(QPalette::Window, QColor(192, 192, 192));
    pnlShowResult->setPalette(grey);
    // A fixed size; layoutOverlays only moves it to centre it.
    pnlShowResult->resize(560, 340);
    auto* result = new QVBoxLayout(pnlShowResult);
    auto* resultHead = new QHBoxLayout;
    lblUploadResultTitle = label(pnlShowResult, {}, "lblUploadResultTitle");
    QFont titleFont(QStringLiteral("微软雅黑"));
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    lblUploadResultTitle->setFont(titleFont);
    sbCopyPnlShowResult = new QToolButton(pnlShowResult);
    sbCopyPnlShowResult->setObjectName(QStringLiteral("sbCopyPnlShowResult"));
    sbCopyPnlShowResult->setText(QStringLiteral("复制"));
    sbCopyPnlShowResult->setToolTip(QStringLiteral("复制信息"));
    sbCopyPnlShowResult->setAutoRaise(true);
    sbClosePnlShowResult = new QToolButton(pnlShowResult);
    sbClosePnlShowResult->setObjectName(QStringLiteral("sbClosePnlShowResult"));
    sbClosePnlShowResult->setText(QStringLiteral("×"));
    sbClosePnlShowResult->setAutoRaise(true);
    resultHead->addWidget(lblUploadResultTitle, 1);
    resultHead->addWidget(sbCopyPnlShowResult);
    resultHead->addWidget(sbClosePnlShowResult);
    result->addLayout(resultHead);
    memoResultInfo = new QPlainTextEdit(pnlShowResult);
    memoResultInfo->setObjectName(QStringLiteral("memoResultInfo"));
    memoResultInfo->setReadOnly(true);
    memoResultInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    result->addWidget(memoResultInfo, 1);
    pnlShowResult->hide();

    timerTask = new QTimer(this);
    timerTask->setObjectName(QStringLiteral("timerTask"));
    // It fires every 200 ms once FormShow starts it, and each timeout runs timerTaskTimer.
    timerTask->setInterval(200);

    // Tab passes the grid in one step, on to the buttons; the arrow keys move inside it.
    dbgeFileList->setTabKeyNavigation(false);
    // The tab chain starts at the hidden focus box, goes through the grid, buttons, check boxes
    // and read-only fields, and ends at the filter boxes.
    QWidget* previous = redtFocus;
    for (QWidget* next : std::initializer_list<QWidget*> {dbgeFileList,
             rbbUpload,
             rbbSetPictureDir,
             rbbClose,
             rckbAutoUpload,
             rckbUploadSuccessAutoClose,
             redtImgNames,
             redtImgNamesCount,
             redtPictureDir,
             redtPictureCount}) {
        setTabOrder(previous, next);
        previous = next;
    }
    for (QLineEdit* filter : std::as_const(m_filters)) {
        setTabOrder(previous, filter);
        previous = filter;
    }
    // Focus starts on the hidden box, so no visible field shows a caret when the dialog opens.
    redtFocus->setFocus();

    connect(rbbUpload, &QPushButton::clicked, this, &TFrmUploadPicture::rbbUploadClick);
    connect(rbbSetPictureDir, &QPushButton::clicked, this, &TFrmUploadPicture::rbbSetPictureDirClick);
    connect(rbbClose, &QPushButton::clicked, this, &QDialog::close);
    // A click on either box saves all three settings, the folder included.
    connect(rckbAutoUpload, &QCheckBox::clicked, this, &TFrmUploadPicture::SaveUploadConfig);
    connect(rckbUploadSuccessAutoClose, &QCheckBox::clicked, this, &TFrmUploadPicture::SaveUploadConfig);
    connect(rbbReturn, &QPushButton::clicked, pnlShowPicture, &QWidget::hide);
    connect(sbCopyPnlShowResult, &QToolButton::clicked, this, [this]() {
        QApplication::clipboard()->setText(memoResultInfo->toPlainText());
    });
    connect(sbClosePnlShowResult, &QToolButton::clicked, pnlShowResult, &QWidget::hide);
    connect(timerTask, &QTimer::timeout, this, &TFrmUploadPicture::timerTaskTimer);
    // A double click on either label goes to Label2DblClick through eventFilter.
    Label7->installEventFilter(this);
    Label2->installEventFilter(this);
    dbgeFileList->installEventFilter(this);
    // Anywhere on the cells, below the last row too: an empty list then says that it has no picture.
    dbgeFileList->viewport()->installEventFilter(this);
}

bool TFrmUploadPicture::eventFilter(QObject* watched, QEvent* event)
{
    // The label double click is swallowed after running Label2DblClick.
    if ((watched == Label7 || watched == Label2) && event->type() == QEvent::MouseButtonDblClick) {
        Label2DblClick();
        return true;
    }
    // Only a left double click on the viewport opens the viewer; it is consumed so the view does
    // not also act on it.
    if (event->type() == QEvent::MouseButtonDblClick && watched == dbgeFileList->viewport()
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        ShowCurrentPicture();
        return true;
    }
    if (watched == dbgeFileList && event->type() == QEvent::Resize) {
        // Details gets the grid width beyond 340 pixels, but at least 100: a grid 900 wide gives
        // 560, and one 400 wide gives 100.
        dbgeFileList->setColumnWidth(UploadFileModel::ColDetails, qMax(100, dbgeFileList->width() - 340));
    }
    return QDialog::eventFilter(watched, event);
}

void TFrmUploadPicture::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // m_opened confines the opening work to the first show; later shows only show.
    if (!m_opened) {
        m_opened = true;
        FormShow();
        logState("opened");
        // The timer is active only when FormShow got to its end, so an opening stopped by a
        // parameter error goes to closeWhenIdle instead.
        if (!timerTask->isActive()) {
            closeWhenIdle();
        }
    }
}

void TFrmUploadPicture::setVisible(bool visible)
{
    // The fit runs only before the first show, and only if no position was set on the window.
    if (visible && !m_opened && !testAttribute(Qt::WA_Moved)) {
        // Shrunk to a small screen (its buttons would be below the edge) and centred on it, not over the owner.
        layout()->activate(); // the size it is shown in: at least its layout's minimum
        ScreenFit::fitWindow(this, size());
        // Larger than the screen even at its minimum: the title bar stays on the screen.
        const QRect area = screen()->availableGeometry();
        // Clamps the top-left corner to the available area so the title bar stays reachable even
        // when the window is larger than the screen.
        move(qMax(area.left(), x()), qMax(area.top(), y()));
    }
    QDialog::setVisible(visible);
}

void TFrmUploadPicture::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    layoutOverlays();
}

void TFrmUploadPicture::layoutOverlays()
{
    pnlShowPicture->setGeometry(rect());
    const QSize outer = frameGeometry().size();
    pnlShowResult->move((outer.width() - pnlShowResult->width()) / 2, (outer.height() - pnlShowResult->height()) / 2);
    // The shown image is rescaled from the stored m_pixmap on each resize, so repeated resizes do
    // not lose quality; activating the layout first gives the label its new size.
    if (pnlShowPicture->isVisible() && !m_pixmap.isNull()) {
        pnlShowPicture->layout()->activate();
        imgUploadPicture->setPixmap(
            m_pixmap.scaled(imgUploadPicture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
}

QString TFrmUploadPicture::configFile() const
{
    return AppPaths::programFile(QStringLiteral("Config.ini"));
}

void TFrmUploadPicture::LoadUploadConfig()
{
    const TIniFile ini(configFile());
    redtPictureDir->setText(ini.readString(kSection, kKeyFolder));
    // Missing keys default to yes for auto upload and no for auto close; any stored text other
    // than kYes counts as unchecked.
    rckbAutoUpload->setChecked(ini.readString(kSection, kKeyAutoUpload, kYes) == kYes);
    rckbUploadSuccessAutoClose->setChecked(ini.readString(kSection, kKeyAutoClose, kNo) == kYes);
}

void TFrmUploadPicture::SaveUploadConfig()
{
    TIniFile ini(configFile());
    // The && chain stops at the first failed write, and a single error box names the file.
    const bool saved = ini.writeString(kSection, kKeyFolder, redtPictureDir->text())
        && ini.writeString(kSection, kKeyAutoUpload, rckbAutoUpload->isChecked() ? kYes : kNo)
        && ini.writeString(kSection, kKeyAutoClose, rckbUploadSuccessAutoClose->isChecked() ? kYes : kNo);
    if (!saved) {
        ShowErrorBox(QStringLiteral("无法写入配置文件 ") + ini.fileName());
    }
}

/**
 * The opening: settings, parameters, name lists, file list, then the automatic start. An error in the
 * parameters ends the opening at its step (shown in the error box); the window stays open without a list.
 */
void TFrmUploadPicture::FormShow()
{
    LoadUploadConfig();
    auto parsed = std::make_unique<JsonValue>();
    QString error;
    // A blank ParamText is read as an empty object, which then stops at the missing imgNames key.
    const QString text = ParamText.trimmed().isEmpty() ? QStringLiteral("{}") : ParamText;
    // The parser's error is shown when there is one; a text that parsed but is not an object is
    // shown as it stands.
    if (!parsed->parse(text, &error) || !parsed->isObject()) {
        ShowErrorBox(QStringLiteral("参数不是JSON对象：") + (error.isEmpty() ? ParamText : error));
        return;
    }
    // ParamJson is assigned only after a successful object parse, so a failed parse leaves it as
    // it was.
    ParamJson = std::move(parsed);
    const JsonValue* names = ParamJson->member(u"imgNames");
    if (!names) {
        ShowErrorBox(TPictureRequests::missingKeyText(u"imgNames"));
        return;
    }
    ImgNames = TPictureRequests::valueText(*names);
    // An empty imgNames value falls back to the names found in the saved folder.
    if (ImgNames.isEmpty()) {
        ImgNames = UploadNames::GetFolderImgNames(redtPictureDir->text());
    }
    OrderNos = UploadNames::ImgNamesToOrderNos(ImgNames);
    const JsonValue* location = ParamJson->member(u"uploadFileLocation");
    if (!location) {
        ShowErrorBox(TPictureRequests::missingKeyText(u"uploadFileLocation"));
        return;
    }
    // valueInt writes UploadFileLocation; a value that is not an integer ends the opening before
    // any list is loaded or the timer starts.
    if (!TPictureRequests::valueInt(*location, &UploadFileLocation)) {
        ShowErrorBox(QStringLiteral("参数\"uploadFileLocation\"不是整数：") + location->text());
        return;
    }
    UpdateCounts(ImgNames, OrderNos);
    LoadPictureList(redtPictureDir->text(), ImgNames);
    colourPictureCount();
    raise();
    activateWindow();
    timerTask->start();
}

void TFrmUploadPicture::UpdateCounts(const QString& imgNames, const QString& orderNos)
{
    ImgNamesCount = UploadNames::countItems(imgNames);
    OrderNosCount = UploadNames::countItems(orderNos);
}

void TFrmUploadPicture::LoadPictureList(const QString& folder, const QString& imgNames)
{
    QList<UploadFileModel::Row> rows;
    // Without a folder or names the model is emptied, yet the selection, counts and the
    // undecodable-name check still run.
    if (!folder.isEmpty() && !imgNames.isEmpty()) {
        QStringList files;
        QString error;
        if (UploadNames::listFolderFiles(folder, &files, &error)) {
            const QStringList names = UploadNames::SplitImgNames(imgNames);
            for (const QString& file : std::as_const(files)) {
                // Only picture files whose name without extension is one of the requested names
                // become rows, each starting as not sent, with its order number taken from that
                // base name.
                if (!UploadNames::isPictureFile(file, true)) {
                    continue;
                }
                const QString base = UploadNames::RemoveFileExt(file);
                if (names.contains(base)) {
                    rows.append({UploadNames::orderNoOf(base), file, UploadFileModel::StatusNotSent, {}, {}});
                }
            }
        } else {
            warn(QStringLiteral("图片上传查询本地图片异常：") + error);
        }
    }
    // setRows replaces every row at once, so rows from an earlier folder never mix with the new
    // ones.
    cdsFileList->setRows(rows);
    selectFirst();
    ShowListInfo(int(rows.size()));
    // The listing cannot name these files: say so once instead of leaving them out unnoticed.
    const QStringList unnamed = UploadNames::undecodablePictureFiles(folder);
    if (!unnamed.isEmpty()) {
        warn(QStringLiteral("以下图片的文件名不是UTF-8编码，无法列出和上传，请改名后重新选择图片文件夹：\n")
            + unnamed.join(QLatin1Char('\n')));
    }
}

void TFrmUploadPicture::ShowListInfo(int pictureCount)
{
    redtImgNames->setText(ImgNames);
    redtImgNamesCount->setText(QString::number(ImgNamesCount));
    redtOrderNoList->setText(OrderNos);
    redtOrderCount->setText(QString::number(OrderNosCount));
    redtPictureCount->setText(QString::number(pictureCount));
    redtImgNames->setCursorPosition(0);
    redtOrderNoList->setCursorPosition(0);
}

void TFrmUploadPicture::colourPictureCount()
{
    // The count turns red when fewer files were listed than names were asked for: 5 names with 3
    // rows is red, and 5 rows is green.
    setTextColour(redtPictureCount, cdsFileList->rowCount() < ImgNamesCount ? kRed : kGreen);
}

void TFrmUploadPicture::selectFirst()
{
    if (m_proxy->rowCount() > 0) {
        // The first visible row in proxy order is made current, so the viewer has a starting
        // picture.
        dbgeFileList->setCurrentIndex(m_proxy->index(0, UploadFileModel::ColFileName));
    }
}

int TFrmUploadPicture::currentSourceRow() const
{
    const QModelIndex current = dbgeFileList->currentIndex();
    // Maps the proxy row to the model row, since sorting and filtering change the view's order; -1
    // when there is no current cell.
    return current.isValid() ? m_proxy->mapToSource(current).row() : -1;
}

void TFrmUploadPicture::rbbSetPictureDirClick()
{
    const QString title = QStringLiteral("设置图片文件夹");
    // A save dialog serves as the folder picker: the preset name sits in the current folder, only
    // the chosen name's folder is kept, and DontConfirmOverwrite stops a prompt for an existing
    // file.
    const QString preset = UploadNames::joinPath(redtPictureDir->text(), QStringLiteral("设置为当前文件夹"));
    const QString chosen = s_folderChooser
        ? s_folderChooser(this, title, preset)
        : QFileDialog::getSaveFileName(this, title, preset, QString(), nullptr, QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty()) {
        return;
    }
    // Choosing C:/pics/x.jpg gives the folder C:/pics/, always ending in a slash.
    QString folder = QFileInfo(chosen).absolutePath();
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    redtPictureDir->setText(folder);
    SaveUploadConfig();
    QString names;
    // Without a parsed ParamJson, names stays empty and the folder supplies the names.
    if (ParamJson) {
        const JsonValue* value = ParamJson->member(u"imgNames");
        if (!value) {
            ShowErrorBox(TPictureRequests::missingKeyText(u"imgNames"));
            return;
        }
        names = TPictureRequests::valueText(*value);
    }
    ImgNames = names;
    if (ImgNames.isEmpty()) {
        ImgNames = UploadNames::GetFolderImgNames(folder);
        OrderNos = UploadNames::ImgNamesToOrderNos(ImgNames);
    }
    UpdateCounts(ImgNames, OrderNos);
    LoadPictureList(folder, ImgNames);
    colourPictureCount();
}

void TFrmUploadPicture::ShowCurrentPicture()
{
    // Counts proxy rows, so the viewer pages through the visible, filtered and sorted order.
    const int count = m_proxy->rowCount();
    if (count == 0) {
        warn(QStringLiteral("订单编号无对应的图片！"));
        return;
    }
    // With no current cell the first visible row is shown and made current.
    int at = dbgeFileList->currentIndex().isValid() ? dbgeFileList->currentIndex().row() : 0;
    dbgeFileList->setCurrentIndex(m_proxy->index(at, UploadFileModel::ColFileName));
    // The current index was just set on an existing proxy row, so the mapped source row is valid.
    const UploadFileModel::Row& row = cdsFileList->row(currentSourceRow());
    lblRecordNo->setText(QStringLiteral("%1/%2").arg(at + 1).arg(count));
    redtOrderNoShow->setText(row.OrderNo);
    redtFileNameShow->setText(row.FileName);
    redtStatusShow->setText(row.Status);
    // The move buttons are enabled only where a move would change the row: first and prior beyond
    // row 0, next and last before the final row.
    rbbFirstPicture->setEnabled(at > 0);
    rbbPriorPicture->setEnabled(at > 0);
    rbbNextPicture->setEnabled(at < count - 1);
    rbbLastPicture->setEnabled(at < count - 1);

    // Cleared before reading, so a failed read shows an empty picture rather than the previous
    // one.
    m_pixmap = QPixmap();
    imgUploadPicture->clear();
    QImageReader reader(UploadNames::joinPath(redtPictureDir->text(), row.FileName));
    const QImage image = reader.read();
    if (image.isNull()) {
        warn(QStringLiteral("打开图片异常：") + reader.errorString());
    } else {
        m_pixmap = QPixmap::fromImage(image);
    }
    pnlShowPicture->raise();
    pnlShowPicture->show();
    // layoutOverlays scales the new pixmap to the label, now that the panel is visible.
    layoutOverlays();
}

void TFrmUploadPicture::movePicture(int where)
{
    const int count = m_proxy->rowCount();
    if (count == 0) {
        warn(QStringLiteral("订单编号无对应的图片！"));
        return;
    }
    const int at = dbgeFileList->currentIndex().isValid() ? dbgeFileList->currentIndex().row() : 0;
    // With 5 visible rows and row 0 current, prior stays at 0, next gives 1 and last gives 4.
    const int to = where == 0 ? 0 : where == 1 ? qMax(0, at - 1) : where == 2 ? qMin(count - 1, at + 1) : count - 1;
    dbgeFileList->setCurrentIndex(m_proxy->index(to, UploadFileModel::ColFileName));
    ShowCurrentPicture();
}

void TFrmUploadPicture::Label2DblClick()
{
    // The parameters are shown only when the program folder holds a file named with today's date
    // as yyyy-MM-dd followed by param.txt.
    const QString marker = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("param.txt");
    if (!QFileInfo::exists(AppPaths::programFile(marker))) {
        return;
    }
    // With parsed parameters the text comes from paramsText, which is told whether the user pass
    // was copied; otherwise the raw ParamText is shown.
    const QString text = ParamJson ? TPictureRequests::paramsText(*ParamJson, m_requests.userPassCopied()) : ParamText;
    ShowMsgBox(text, 1, QStringLiteral("传入参数【Ctrl+C复制】"));
}

void TFrmUploadPicture::warn(const QString& text)
{
    // Every warning uses the same message box with the same title.
    ShowMsgBox(text, 1, QStringLiteral("系统提示"));
}
