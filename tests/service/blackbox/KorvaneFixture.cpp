/*
 * Starts one default KorvaneInstance before a class's tests and destroys it after the last one.
 */
#include "KorvaneFixture.h"

#include <QTest>

void KorvaneFixture::initTestCase()
{
    m_korvane = std::make_unique<KorvaneInstance>();
    QString error;
    QVERIFY2(m_korvane->start(&error), qPrintable(error));
}

void KorvaneFixture::cleanupTestCase()
{
    m_korvane.reset();
}
