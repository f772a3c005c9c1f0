#include "ui/settings/about_tab.h"

#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "http_test_server.h"
#include "settings_tab_probes.h"
#include "test_support.h"
#include "ui/theme.h"
#include "ui/update_dialog.h"
#include "ui/web_address.h"
#include "url_catcher.h"

namespace talvix::ui {
namespace {

using testing::eventually;
using testing::HttpTestServer;
using testing::ReceivedRequest;
using testing::ScopedEnv;
using testing::ScriptedReply;
using testing::text_color;

const char* const SCHEMES[] = {"http", "https", "file", "ftp", "javascript"};

// The tab against an update server on 127.0.0.1, with a stand-in browser for every scheme
// the program could be tricked into opening.
class AboutTabTest : public ::testing::Test {
 protected:
  AboutTabTest() {
    for (const char* scheme : SCHEMES) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &browser_, "open");
  }
  ~AboutTabTest() override {
    for (const char* scheme : SCHEMES) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }

  std::unique_ptr<AboutTab> open_tab() {
    auto tab = std::make_unique<AboutTab>();
    tab->resize(420, 520);
    tab->show();
    return tab;
  }

  static UpdateDialog* open_dialog(AboutTab& tab) {
    UpdateDialog* dialog = nullptr;
    eventually([&] {
      for (UpdateDialog* candidate : tab.findChildren<UpdateDialog*>()) {
        if (candidate->isVisible()) dialog = candidate;
      }
      return dialog != nullptr;
    });
    return dialog;
  }

  static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

  UrlCatcher browser_;
  ScriptedReply manifest_{200, "{}"};
  HttpTestServer server_{[this](const ReceivedRequest&) { return manifest_; }};
  ScopedEnv update_server_{"TALVIX_UPDATE_SERVER", server_.url()};
};

TEST_F(AboutTabTest, TheTabShowsTheMarkAndVersionAndOpensOnlyAWebSite) {
  const std::pair<const char*, bool> sites[] = {
      {"https://talvix.example", true},
      {"http://talvix.example/about", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& [site, opens] : sites) {
    SCOPED_TRACE(site);
    ScopedEnv website("TALVIX_WEBSITE", site);
    browser_.opened.clear();
    auto tab = open_tab();
    EXPECT_EQ(tab->icon()->pixmap().size(), QSize(120, 120));
    EXPECT_EQ(tab->version_line()->text(), QStringLiteral("Version 0.3.2  (build dev)"));
    click(tab->website_link());
    EXPECT_EQ(browser_.opened, opens ? QStringList{QString::fromLatin1(site)} : QStringList{});
  }
}

TEST_F(AboutTabTest, NothingUsableOnTheServerReadsAsUpToDate) {
  const std::pair<const char*, ScriptedReply> manifests[] = {
      {"the running version", {200, R"({"latest": "0.3.2", "download_url": "https://example.org/get"})"}},
      {"a newer one behind a non-web address", {200, R"({"latest": "9.0.0", "download_url": "file:///tmp/talvix"})"}},
  };
  auto tab = open_tab();
  for (const auto& [what, manifest] : manifests) {
    SCOPED_TRACE(what);
    manifest_ = manifest;
    click(tab->check_button());
    EXPECT_EQ(tab->status()->text(), QStringLiteral("Checking\u2026"));
    EXPECT_TRUE(eventually([&] { return tab->status()->text() == QStringLiteral("You're up to date."); }));
    EXPECT_EQ(text_color(*tab->status()), QColor(theme::STATE_DONE));
  }
  EXPECT_TRUE(tab->findChildren<UpdateDialog*>().isEmpty());
  EXPECT_TRUE(browser_.opened.isEmpty());
}

// A check that could not be made says so, and not in the colour of good news.
TEST_F(AboutTabTest, AFailedCheckSaysWhyAndNeverReadsAsUpToDate) {
  struct Case {
    const char* what;
    std::optional<ScriptedReply> reply;  // none: nothing listens at the server's address
    const char* status;
  };
  const Case cases[] = {
      {"no network", std::nullopt, "Could not check for updates (no network)"},
      {"a broken server", ScriptedReply{500, "oops"}, "Could not check for updates (the server reported an error)"},
      {"a page instead of a manifest", ScriptedReply{200, "<html>maintenance</html>"},
       "Could not check for updates (the server's reply was unreadable)"},
  };
  auto tab = open_tab();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<ScopedEnv> nowhere;
    if (c.reply) manifest_ = *c.reply;
    else nowhere.emplace("TALVIX_UPDATE_SERVER", "http://127.0.0.1:9");
    click(tab->check_button());
    EXPECT_TRUE(eventually([&] { return tab->status()->text() != QStringLiteral("Checking\u2026"); }));
    EXPECT_EQ(tab->status()->text(), QString::fromUtf8(c.status));
    EXPECT_NE(text_color(*tab->status()), QColor(theme::STATE_DONE));
    EXPECT_EQ(text_color(*tab->status()), QColor(QString::fromStdString(theme::TEXT_SECONDARY())));
  }
  EXPECT_TRUE(tab->findChildren<UpdateDialog*>().isEmpty());
}

TEST_F(AboutTabTest, ANewerVersionOpensTheDialogWhoseButtonOpensTheDownload) {
  manifest_ = {200, R"({"latest": "9.0.0", "download_url": "https://example.org/get", "release_notes": "  Fixes.\n",)"
                    R"( "is_critical": true})"};
  auto tab = open_tab();
  click(tab->check_button());
  UpdateDialog* dialog = open_dialog(*tab);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->size(), QSize(UpdateDialog::WIDTH, UpdateDialog::HEIGHT));
  EXPECT_EQ(tab->status()->text(), QStringLiteral("v9.0.0 available"));
  EXPECT_EQ(dialog->version_step()->text(), QStringLiteral("v0.3.2  \u2192  v9.0.0"));
  EXPECT_EQ(dialog->badge()->text(), QStringLiteral("\u26a0  Critical Update"));
  EXPECT_EQ(text_color(*dialog->badge()), QColor("#ef4444"));
  EXPECT_EQ(dialog->notes()->text(), QStringLiteral("Fixes."));

  click(dialog->download_button());
  EXPECT_EQ(browser_.opened, QStringList{QStringLiteral("https://example.org/get")});
  EXPECT_TRUE(eventually([&] { return tab->findChildren<UpdateDialog*>().isEmpty(); }));
  EXPECT_EQ(tab->status()->text(), QStringLiteral("Download started in browser."));
}

TEST_F(AboutTabTest, AnOrdinaryUpdateIsDismissedWithoutOpeningAnything) {
  auto tab = open_tab();
  using Close = QPushButton* (UpdateDialog::*)() const;
  const std::pair<const char*, Close> ways[] = {{"Not Now", &UpdateDialog::not_now_button},
                                                {"the close button", &UpdateDialog::close_button}};
  for (const auto& [what, button] : ways) {
    SCOPED_TRACE(what);
    UpdateDialog* dialog = tab->show_update_dialog({"1.0.0", " \n ", "https://example.org/get", false});
    EXPECT_EQ(dialog->badge()->text(), QStringLiteral("What's new"));
    EXPECT_EQ(dialog->notes()->text(), QStringLiteral("No release notes provided."));
    click((dialog->*button)());
    EXPECT_TRUE(eventually([&] { return tab->findChildren<UpdateDialog*>().isEmpty(); }));
  }
  EXPECT_TRUE(browser_.opened.isEmpty());
  EXPECT_EQ(tab->status()->text(), QStringLiteral("v1.0.0 available"));
}

TEST_F(AboutTabTest, ADialogWithANonWebAddressOffersNoDownload) {
  auto tab = open_tab();
  for (const char* address : {"file:///tmp/talvix", "ftp://example.org/talvix", ""}) {
    SCOPED_TRACE(address);
    UpdateDialog* dialog = tab->show_update_dialog({"1.0.0", "Fixes.", address, false});
    EXPECT_FALSE(dialog->download_button()->isEnabled());
    click(dialog->download_button());
    EXPECT_FALSE(open_web_address(address));
    dialog->close();
  }
  EXPECT_TRUE(browser_.opened.isEmpty());
}

}  // namespace
}  // namespace talvix::ui
