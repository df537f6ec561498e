// The tamper-authorisation page "清攻击授权" with the virtual card in pcscd's vpcd reader and the
// second-generation test server: the card's right enables the inputs, bad input is refused
// before the server, each unlock code obtained becomes a row, the list is exported, and a QR
// picture made with qrencode is decoded (zbarimg) into the request.
#include "guitestkit.h"

#include "authrig.h"
#include "support/pcsc_rig.h"
#include "support/test_paths.h"
#include "ui/shell/mainform.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

#include <nlohmann/json.hpp>

#include <sys/wait.h>

using namespace guitest;

namespace {

// Requests of command "0008" the server received.
size_t TamperRequests(const AuthServers& servers)
{
    // Counts log lines whose "command" member is "0008"; parsing is called with exceptions turned
    // off.
    size_t n = 0;
    for (const std::string& line : servers.Log())
        if (nlohmann::json::parse(line, nullptr, false).value("command", "") == "0008")
            ++n;
    return n;
}

// Texts of every column of one row, in column order.
QStringList RowTexts(QTreeWidgetItem* item)
{
    QStringList texts;
    for (int column = 0; column < item->columnCount(); ++column)
        texts << item->text(column);
    return texts;
}

} // namespace

class TamperPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;
    std::unique_ptr<PcscRig> rig_;
    std::unique_ptr<AuthServers> servers_;
    std::unique_ptr<VirtualCard> vcard_;
    std::unique_ptr<TfrmMainForm> form_;

    // Shortcuts that look up widgets of the main form by object name.
    QWidget* W(const char* name) { return Find<QWidget>(form_.get(), name); }
    QTreeWidget* List() { return Find<QTreeWidget>(form_.get(), "lvAuthList"); }

    // Types the code into the identification field and presses its OK button, the online request.
    void SubmitIdCode(const QString& code)
    {
        Find<QLineEdit>(form_.get(), "edtIdCode")->setText(code);
        Find<QPushButton>(form_.get(), "btnOk")->click();
    }

    // Puts the QR data into the QR box and presses its OK button, the offline request.
    void SubmitQr(const QString& data)
    {
        Find<QPlainTextEdit>(form_.get(), "mmoQrCode")->setPlainText(data);
        Find<QPushButton>(form_.get(), "btnQrCodeOK")->click();
    }

private slots:
    void init()
    {
        scratch_ = std::make_unique<Scratch>();
        modals_ = std::make_unique<ModalDriver>();
        rig_ = std::make_unique<PcscRig>();
        // The whole test is skipped, with the rig's reason, when the PC/SC rig cannot run here.
        if (!rig_->Ok())
            QSKIP(rig_->SkipReason().c_str());
        servers_ = std::make_unique<AuthServers>();
        QVERIFY(servers_->Ok());
        // The server is configured first; the scenario then fixes its answers: rights check
        // passes, tamper SN "TS42", unlock code "55667788", card rights "|0107|".
        servers_->Configure();
        servers_->Scenario(R"("check_rights":true,"tamper_sn":"TS42","unlock_code":"55667788",)"
                           R"("card":{"CARD_TYPE":"0000","RIGHTS_SET":"|0107|"})");
        // The virtual card is attached to slot 0 of the rig with default V2_CARD content; it is
        // inserted only after the first checks.
        vcard_ = std::make_unique<VirtualCard>(rig_->SlotPort(0), V2CardJson(V2_CARD{}));
        form_ = std::make_unique<TfrmMainForm>();
        form_->show();
        // Before any card, both OK buttons and export are off and the QR box is read-only.
        QVERIFY(!W("btnOk")->isEnabled());
        QVERIFY(!W("btnQrCodeOK")->isEnabled());
        QVERIFY(Find<QPlainTextEdit>(form_.get(), "mmoQrCode")->isReadOnly());
        QVERIFY(!W("btnExport")->isEnabled());
        // The card-password dialog that opens on insertion gets "123456" and is confirmed.
        modals_->Then([](QDialog* dialog) {
            dialog->findChild<QLineEdit*>("lbledtCardPsw")->setText("123456");
            dialog->findChild<QPushButton*>("btnOK")->click();
        });
        QVERIFY(vcard_->Insert());
        // Up to 10 s for the card to be read and applied, which turns the inputs on.
        QVERIFY(WaitUntil([&] { return W("btnOk")->isEnabled(); }, 10000));
        QVERIFY(W("btnQrCodeOK")->isEnabled());
        QVERIFY(!Find<QPlainTextEdit>(form_.get(), "mmoQrCode")->isReadOnly());
        QVERIFY(W("btnImport")->isHidden());
        // Boxes from the card step are dropped, so each test sees only its own.
        modals_->Clear();
    }

    void cleanup()
    {
        form_.reset();
        vcard_.reset();
        servers_.reset();
        rig_.reset();
        modals_.reset();
        scratch_.reset();
    }

    void badInputIsRefusedBeforeTheServer()
    {
        // Each case expects exactly one box: a 7-character code and a blank code are refused as
        // not 8 characters, QR data with characters outside base64 is refused, and QR data of only
        // whitespace counts as empty.
        const struct {
            bool idCode;
            QString input;
            QString message;
        } cases[] = {
            {true, "AB12CD3", QString::fromUtf8("请输入8位识别码")},
            {true, "   ", QString::fromUtf8("请输入8位识别码")},
            {false, "QUJD-_x=", QString::fromUtf8("非BASE64数据")},
            {false, " \r\n", QString::fromUtf8("请输入二维码数据，可选择\"文件导入\" 或 通过扫码枪扫码")},
        };
        for (const auto& c : cases) {
            modals_->Clear();
            c.idCode ? SubmitIdCode(c.input) : SubmitQr(c.input);
            QCOMPARE(modals_->Texts(), QStringList{c.message});
        }
        // None of the four reached the server: no "0008" request, no row, export still off.
        QCOMPARE(TamperRequests(*servers_), size_t(0));
        QCOMPARE(List()->topLevelItemCount(), 0);
        QVERIFY(!W("btnExport")->isEnabled());
    }

    void rowsAreNumberedAgainAfterClearAndExportedLineByLine()
    {
        // Two online requests and one from QR data with a trailing CRLF; each must succeed without
        // a box and add one row.
        SubmitIdCode("AB12CD34");
        SubmitQr("UVIxMjM0NTY3OA==\r\n");
        SubmitIdCode("ZZ998877");
        QVERIFY2(modals_->Boxes().empty(), qPrintable(modals_->Texts().join('|')));
        QCOMPARE(List()->topLevelItemCount(), 3);
        QStringList first = RowTexts(List()->topLevelItem(0));
        // The last column is the operation time, checked against the form yyyy-MM-dd hh:mm:ss and
        // then left out of the comparison.
        const QString time = first.takeLast();
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(time).hasMatch(),
                 qPrintable(time));
        // Columns: row number, request type, SN and unlock code from the server scenario, and the
        // identification code that was sent.
        QCOMPARE(first, (QStringList{"1", QString::fromUtf8("联机授权"), "TS42", "AB12CD34", "55667788"}));
        QStringList second = RowTexts(List()->topLevelItem(1));
        second.removeLast();
        // The QR row's identification code "QR123456" is taken from the QR data, not typed.
        QCOMPARE(second, (QStringList{"2", QString::fromUtf8("脱机授权"), "TS42", "QR123456", "55667788"}));
        // One "0008" request per row, three in all.
        QCOMPARE(TamperRequests(*servers_), size_t(3));

        // The export: title line, then one line per row.
        const std::string path = scratch_->File("auth.csv");
        modals_->ChooseFile(QString::fromStdString(path));
        Find<QPushButton>(form_.get(), "btnExport")->click();
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("保存成功!")});
        std::string expected = "序号, 授权类型, SN, 识别码, 解锁码, 操作时间\n";
        for (int row = 0; row < 3; ++row)
            expected += RowTexts(List()->topLevelItem(row)).join(", ").toStdString() + "\n";
        QCOMPARE(ReadFile(path), expected);

        // Clear empties the list, turns export off and empties the identification field; numbering
        // then restarts at 1.
        Find<QPushButton>(form_.get(), "btnClear")->click();
        QCOMPARE(List()->topLevelItemCount(), 0);
        QVERIFY(!W("btnExport")->isEnabled());
        QVERIFY(Find<QLineEdit>(form_.get(), "edtIdCode")->text().isEmpty());
        SubmitIdCode("AB12CD34");
        QCOMPARE(List()->topLevelItemCount(), 1);
        QCOMPARE(List()->topLevelItem(0)->text(0), QString("1"));
    }

    void qrPictureIsDecodedIntoTheRequest()
    {
        const std::string picture = scratch_->File("code.png");
        // Both the picture path and the data are single-quoted for the shell; a nonzero status,
        // including when qrencode is absent, skips the test.
        const std::string command = "qrencode -o '" + picture + "' 'UVIxMjM0NTY3OA=='";
        const int status = std::system(command.c_str());
        if (status != 0)
            QSKIP("qrencode is not installed");
        modals_->ChooseFile(QString::fromStdString(picture));
        // Importing decodes the picture, fills the QR box with the data and sends it at once,
        // giving one offline row.
        Find<QPushButton>(form_.get(), "btnImport")->click();
        QVERIFY2(modals_->Boxes().empty(), qPrintable(modals_->Texts().join('|')));
        QCOMPARE(Find<QPlainTextEdit>(form_.get(), "mmoQrCode")->toPlainText(), QString("UVIxMjM0NTY3OA=="));
        QCOMPARE(List()->topLevelItemCount(), 1);
        QCOMPARE(List()->topLevelItem(0)->text(3), QString("QR123456"));
        QCOMPARE(List()->topLevelItem(0)->text(1), QString::fromUtf8("脱机授权"));

        // A picture without a code: the decoder's failure names the file; nothing is requested.
        const std::string blank = scratch_->File("blank.png");
        // The program's own icon serves as a picture with no QR code in it.
        WriteFile(blank, ReadFile(std::string(TDTOOL_SOURCE_DIR) + "/resources/icons/tdtool.png"));
        modals_->ChooseFile(QString::fromStdString(blank));
        Find<QPushButton>(form_.get(), "btnImport")->click();
        QCOMPARE(modals_->Texts(),
                 QStringList{QString::fromUtf8("从文件中识别二维码失败\r\n") + QString::fromStdString(blank)});
        // The failed decode sent nothing: the count is still the one request from the first
        // picture.
        QCOMPARE(TamperRequests(*servers_), size_t(1));
    }

    // The card is applied to the window again at the end of every job: a scanned code that was
    // not sent yet stays; another card (here: none) empties the box.
    void aScannedCodeStaysUntilTheCardChanges()
    {
        auto* box = Find<QPlainTextEdit>(form_.get(), "mmoQrCode");
        box->setPlainText("UVIxMjM0NTY3OA==");
        // Starting and ending a job on another page makes the window apply the card again.
        form_->JobPageStarted(W("tsReadConfig"));
        form_->JobPageEnded();
        // Waits 866 ms after the job's end before checking that the unsent code is still in the
        // box.
        QTest::qWait(2 * 333 + 200);   // and a few polls of the unchanged card
        QCOMPARE(box->toPlainText(), QString("UVIxMjM0NTY3OA=="));
        // Removing the card turns OK off within 5 s and empties the box.
        QVERIFY(vcard_->Remove());
        QVERIFY(WaitUntil([&] { return !W("btnOk")->isEnabled(); }, 5000));
        QVERIFY(box->toPlainText().isEmpty());
    }

    // Swaps the card for one whose server record has rights "|0100|" instead of "|0107|".
    void cardWithoutTheRightKeepsTheInputsOff()
    {
        QVERIFY(vcard_->Remove());
        QVERIFY(WaitUntil([&] { return !W("btnOk")->isEnabled(); }, 5000));
        servers_->Scenario(R"("card":{"CARD_TYPE":"0000","RIGHTS_SET":"|0100|"})");
        modals_->Then([](QDialog* dialog) {
            dialog->findChild<QLineEdit*>("lbledtCardPsw")->setText("123456");
            dialog->findChild<QPushButton*>("btnOK")->click();
        });
        QVERIFY(vcard_->Insert());
        // The clean-password button turning on shows the new card was read and applied; only then
        // is it meaningful that the tamper inputs stayed off.
        QVERIFY(WaitUntil([&] { return Find<QWidget>(form_.get(), "btnCleanPSW")->isEnabled(); }, 10000));
        QVERIFY(!W("btnOk")->isEnabled());
        QVERIFY(!W("btnQrCodeOK")->isEnabled());
        QVERIFY(Find<QPlainTextEdit>(form_.get(), "mmoQrCode")->isReadOnly());
    }
};

QTEST_MAIN(TamperPageTest)
#include "page_test.moc"
