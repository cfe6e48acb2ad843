#pragma once

#include "windows/Form1.h"
#include "core/SettingsStore.h"
#include "windows/Form2.h"
#include "support/ScriptedPlatform.h"
#include "support/TempTree.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// The real windows with a scripted platform, settings in a file of the test's own and a
// temporary folder of the test's own.
class AppFixture : public ::testing::Test
{
protected:
    AppFixture()
    {
        platform.env[QStringLiteral("TEMP")] = temp.path();
        settingsFile = config.file(QStringLiteral("Velmora.ini"));
    }

    SettingsStore& settings()
    {
        if (!mSettings)
            mSettings = std::make_unique<SettingsStore>(settingsFile);
        return *mSettings;
    }

    // The main window, loaded and shown; the program folder is the build's, with its pointer
    // and skin files, unless the test names another.
    Form1& form1()
    {
        if (!mForm1) {
            mForm1 = std::make_unique<Form1>(platform, settings(), programFolder);
            mForm1->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(mForm1.get()));
        }
        return *mForm1;
    }

    Form2* form2() { return form1().form2(); }

    // Ends this run of the program; the next form1() starts it again with the same files.
    void restart()
    {
        mForm1.reset();
        mSettings.reset();
    }

    void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    // Adds the files through the dialog, as a person would, starts the run and waits for its
    // results.
    Form2& reduceFiles(const QStringList& paths)
    {
        platform.fileDialogAnswers.push_back(paths);
        click(form1().PushButton1);
        click(form1().PushButton2);
        Form2* window = form2();
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return *window;
    }

    // Types a text key by key; unlike QTest::keyClicks it takes any letter, not only ASCII.
    static void type(QWidget* widget, const QString& text)
    {
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
    }

    // The texts of every message box so far.
    QStringList messageTexts() const
    {
        QStringList texts;
        for (const auto& message : platform.messages)
            texts.append(message.text);
        return texts;
    }

    ScriptedPlatform platform;
    TempTree config;
    TempTree temp;
    TempTree files;
    QString settingsFile;
    QString programFolder = QStringLiteral(VELMORA_PROGRAM_DIR);

private:
    std::unique_ptr<SettingsStore> mSettings;
    std::unique_ptr<Form1> mForm1;
};

// The error report's location and line as they appear inside its text.
inline QString ReportAt(const char* location, int line)
{
    return QStringLiteral("\r\nin Ostrevan2021/08/31.") + QLatin1String(location) +
           QStringLiteral(" at line %1\r\r").arg(line);
}
