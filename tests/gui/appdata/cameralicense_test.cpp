// The camera licence on the page "其它" against the simulated terminal: the fields are checked
// before the terminal is contacted, the licence file of the terminal's Wi-Fi MAC (names compared
// ignoring letter case) is stored on the terminal with the SSID and password, and the outcome
// comes in one box.
#include "guitestkit.h"

#include "ui/shell/mainform.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>

using namespace guitest;

class CameraLicensePageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<ModalDriver> modals_;
    std::string store_;
    std::string licence_;

    // Shows the main window and selects the simulated terminal's port in cobPorts by its name;
    // findText gives -1 when the port is not listed, which leaves no port selected.
    std::unique_ptr<TfrmMainForm> OpenWindow(const SimulatedTerminal& terminal)
    {
        auto form = std::make_unique<TfrmMainForm>();
        form->show();
        QComboBox* ports = Find<QComboBox>(form.get(), "cobPorts");
        ports->setCurrentIndex(ports->findText(terminal.PortName()));
        return form;
    }

    // Fills the SSID and password fields and clicks BitBtn1, which starts the check and the
    // download.
    static void Download(TfrmMainForm& form, const QString& ssid, const QString& password)
    {
        Find<QLineEdit>(&form, "edtSSID")->setText(ssid);
        Find<QLineEdit>(&form, "edtPassword")->setText(password);
        Find<QPushButton>(&form, "BitBtn1")->click();
    }

private slots:
    void init()
    {
        scratch_ = std::make_unique<Scratch>();
        modals_ = std::make_unique<ModalDriver>();
        store_ = scratch_->File("store");
        fs::create_directories(store_);
        licence_.clear();
        // The licence bytes are not plain text, so the byte-for-byte comparison after the download
        // catches any change on the way to the terminal.
        for (int i = 0; i < 1733; ++i)
            licence_ += static_cast<char>(i * 13);
        // The file name is in lower case while the terminal reports its MAC in upper case with
        // dashes, so finding it relies on the case-insensitive name match.
        WriteFile((scratch_->Home() / "camera_licenses" / "Cam_a1b2c3d4e5f6.LIC").string(), licence_);
    }

    void cleanup()
    {
        modals_.reset();
        scratch_.reset();
    }

    void licenceOfTheTerminalsWifiMacIsStored()
    {
        SimulatedTerminal terminal({"--store", store_, "--config", "WMAC=A1-B2-C3-D4-E5-F6"});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        Download(*form, " office ", "secret");
        QCOMPARE(modals_->Texts(), QStringList{QString::fromUtf8("下载成功")});
        // The stored name is the licence name plus "_office_secret": the spaces around " office "
        // are trimmed before the SSID is used.
        QCOMPARE(ReadFile(store_ + "/Cam_a1b2c3d4e5f6.LIC_office_secret"), licence_);
        QVERIFY(Find<QPushButton>(form.get(), "BitBtn1")->isEnabled());
    }

    void refusalsSayWhy()
    {
        SimulatedTerminal terminal({"--store", store_, "--config", "WMAC=11-22-33-44-55-66"});
        QVERIFY2(terminal.Started(), terminal.Error().c_str());
        auto form = OpenWindow(terminal);
        const struct {
            QString ssid;
            QString password;
            QString message;
            bool terminalContacted;
        } cases[] = {
            {"my_net", "pw", QString::fromUtf8("SSID不符合规则"), false},
            {"net", "p_w", QString::fromUtf8("PASSWORD不符合规则"), false},
            {"net", "pw", QString::fromUtf8("没有找到LICENSE文件"), true},
        };
        // Each case first clears the earlier boxes. The first two are refused by the field check
        // before any frame reaches the terminal. The third reaches the terminal but finds no
        // licence for 11-22-33-44-55-66.
        for (const auto& c : cases) {
            modals_->Clear();
            Download(*form, c.ssid, c.password);
            QCOMPARE(modals_->Texts(), QStringList{c.message});
            QCOMPARE(terminal.Process().Frames().empty(), !c.terminalContacted);
        }
        // None of the refusals stores anything on the terminal.
        QVERIFY(fs::is_empty(store_));
    }
};

QTEST_MAIN(CameraLicensePageTest)
#include "cameralicense_test.moc"
