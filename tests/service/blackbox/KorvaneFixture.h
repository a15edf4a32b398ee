#pragma once

#include "KorvaneHarness.h"

#include <QObject>
#include <memory>

/// One real Korvane (default options) for a whole test class: a test class derives from this instead of
/// QObject, and its test functions reach the program through korvane().
class KorvaneFixture : public QObject
{
    Q_OBJECT

protected:
    KorvaneInstance& korvane() const
    {
        return *m_korvane;
    }

private slots:
    void initTestCase();
    void cleanupTestCase();

private:
    std::unique_ptr<KorvaneInstance> m_korvane;
};
