#pragma once

#include "core/store/storage.h"
#include "ui/main_window.h"

#include <memory>

// The store of the test's environment, opened as the program's main opens it: once, before
// the window, and closed after it.
struct OpenedStore
{
    OpenedStore()
    {
        try {
            store = open_store();
        } catch (const std::exception &e) {
            unavailable = QString::fromUtf8(e.what());
        }
    }
    std::unique_ptr<Store> store;
    QString unavailable;
};

// A main window over the store of the test's environment, which it keeps for its life.
class StoreWindow : private OpenedStore, public MainWindow
{
public:
    StoreWindow()
        : OpenedStore()
        , MainWindow(store.get(), unavailable)
    {
    }
};
