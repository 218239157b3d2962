#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

// Counts in Arabic words: the counted noun takes the form Arabic gives it after the number.
// The classes are those of Arabic's plural rules: one, two, three to ten (and 103 to 110, ...),
// eleven to ninety-nine (and 111 to 199, ...), and the rest (0, 100, 101, 102, 200, ...).
enum class CountForm { One, Two, Few, Many, Other };

CountForm count_form(qint64 n);

// The words of each class; '%1' stands for the figure, written as the dashboard writes it
// ('1,234'). One and Two name the count without a figure ("دواء واحد", "دواءين").
struct CountWords
{
    QStringView one;
    QStringView two;
    QStringView few;   // "%1 أدوية"
    QStringView many;  // "%1 دواءً"
    QStringView other; // "%1 دواء"
};

QString counted(qint64 n, const CountWords &words);
