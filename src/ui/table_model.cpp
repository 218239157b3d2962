#include "ui/table_model.h"

DrugModel::DrugModel(DrugTable df, QObject *parent)
    : QAbstractTableModel(parent)
    , m_df(std::move(df))
{
}

int DrugModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_df.size());
}

int DrugModel::columnCount(const QModelIndex &) const
{
    return 6;
}

QVariant DrugModel::data(const QModelIndex &, int) const
{
    return {};
}

QVariant DrugModel::headerData(int, Qt::Orientation, int) const
{
    return {};
}

void DrugModel::set_df(DrugTable df)
{
    beginResetModel();
    m_df = std::move(df);
    endResetModel();
}

void DrugModel::add(const DrugRecord &) {}
void DrugModel::update(int, const DrugRecord &) {}
void DrugModel::remove(std::vector<int>) {}

QString money_text(double)
{
    return {};
}

DrugProxy::DrugProxy(QObject *parent)
    : QSortFilterProxyModel(parent)
{
}

void DrugProxy::set_text(const QString &) {}
void DrugProxy::set_mode(const QString &) {}

bool DrugProxy::filterAcceptsRow(int, const QModelIndex &) const
{
    return true;
}
