/*
 * Checks base::Error as a chain: wrap() puts text around a cause, while kind and cause stay
 * reachable from the outermost error. The fixed errors are told apart by kind, and system error
 * numbers become German sentences for the user.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

using base::Error;
using base::ErrorKind;

TEST(Error, WrapKeepsCauseAndKind) {
  Error inner = base::errTimeout();
  Error mid = base::wrap("Senden: %w", inner);
  Error outer = base::wrap("Zielordner: %w", mid);

  EXPECT_EQ(outer.text(), "Zielordner: Senden: " + inner.text());
  EXPECT_TRUE(outer.is(ErrorKind::Timeout));
  EXPECT_FALSE(outer.is(ErrorKind::Declined));
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), mid.text());
  // Two levels down is the original error, so wrapping twice keeps each layer and does not flatten
  // the chain.
  ASSERT_NE(outer.cause()->cause(), nullptr);
  EXPECT_EQ(outer.cause()->cause()->text(), inner.text());
}

TEST(Error, WrapFormats) {
  struct Case {
    const char* format;
    const char* want;
  };
  // Only %w is replaced: the percent sign in "100% sicher" stays, and a format without %w leaves
  // the cause out of the text.
  for (const Case& c : {Case{"Zielordner: %w", "Zielordner: kaputt"}, Case{"%w", "kaputt"},
                        Case{"Port 5 ist belegt (%w)", "Port 5 ist belegt (kaputt)"},
                        Case{"100% sicher: %w", "100% sicher: kaputt"}, Case{"ohne Ursache", "ohne Ursache"}}) {
    EXPECT_EQ(base::wrap(c.format, Error("kaputt")).text(), c.want) << c.format;
  }
}

TEST(Error, FixedErrorsCompareByKind) {
  EXPECT_TRUE(base::errCancelled().is(ErrorKind::Cancelled));
  EXPECT_EQ(base::errCancelled().text(), "abgebrochen");
  EXPECT_TRUE(base::errNoDialog().is(ErrorKind::NoDialog));
  EXPECT_EQ(base::errNoDialog().text(), "kein Dateiauswahl-Dialog verfügbar");
  // The same words do not make the same error; an Error built from text alone is not of kind
  // Cancelled.
  EXPECT_FALSE(Error("abgebrochen").is(ErrorKind::Cancelled));
}

TEST(Error, CommonSystemCausesReadInGerman) {
  struct Case {
    int errnum;
    const char* want;
  };
  // EACCES and EPERM share one sentence.
  for (const Case& c : {Case{ENOSPC, "Kein Speicherplatz mehr frei"}, Case{EACCES, "Keine Berechtigung"},
                        Case{EPERM, "Keine Berechtigung"}, Case{ENOENT, "nicht gefunden"},
                        Case{EBUSY, "Die Datei wird von einem anderen Programm verwendet"}}) {
    EXPECT_EQ(base::systemError(c.errnum).text(), c.want) << c.errnum;
  }
}
