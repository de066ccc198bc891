#include "graphical/disks_layouts/ui/creation_partition_dialog.h"

#include <algorithm>
#include <stdexcept>

#include <QColor>
#include <QIntValidator>
#include <QRegularExpression>

#include "core/disk/device/partition_creator.h"
#include "core/disk/device/utils.h"
#include "graphical/slot_guard.h"
#include "ui_creation_partition_dialog.h"

namespace tevra_installer_qt {

using tevra_installer::ActionCode;
using tevra_installer::DevicePartitionTable;
using tevra_installer::Dimension;
using tevra_installer::Filesystem;
using tevra_installer::Mountpoint;
using tevra_installer::PartitionFlag;
using tevra_installer::PartitionType;
using tevra_installer::Size;

namespace {

constexpr const char* kContext = "CreationPartitionDialog";

bool has_boot_flag(const tevra_installer::PartitionState& state) {
  const auto flags = state.flags();
  return std::find(flags.begin(), flags.end(), PartitionFlag::Boot) != flags.end();
}

// A decimal integer with an optional sign and surrounding blanks.
std::optional<std::int64_t> integer_of(const QString& text) {
  bool ok = false;
  const qlonglong number = text.trimmed().toLongLong(&ok);
  return ok ? std::optional<std::int64_t>(number) : std::nullopt;
}

QString text_of(std::optional<std::int64_t> value) {
  return value ? QString::number(*value) : QString();
}

}  // namespace

CreationPartitionDialog::CreationPartitionDialog(tevra_installer::DeviceStatePtr device_state,
                                                 tevra_installer::PartitionStatePtr partition_state,
                                                 QWidget* parent)
    : CreationPartitionDialog(std::move(device_state), std::move(partition_state), parent,
                              DeferSetup{}) {
  _setup();
}

CreationPartitionDialog::CreationPartitionDialog(tevra_installer::DeviceStatePtr device_state,
                                                 tevra_installer::PartitionStatePtr partition_state,
                                                 QWidget* parent, DeferSetup)
    : QDialog(parent),
      ui_(std::make_unique<Ui::CreationPartitionDialog>()),
      _device_state(std::move(device_state)),
      _partition_state(std::move(partition_state)) {
  ui_->setupUi(this);
  default_palette_ = ui_->_mountpointLineEdit->palette();
  error_palette_ = QPalette();
}

CreationPartitionDialog::~CreationPartitionDialog() = default;

template <typename Handler>
auto CreationPartitionDialog::guarded(Handler handler) {
  return [this, handler](auto... args) { run_guarded(this, [&] { handler(args...); }); };
}

void CreationPartitionDialog::_setup() {
  _setup_max_size();
  _setup_filesystem();
  _setup_size_spinbox();
  _setup_dimension();
  _setup_to_format();
  _setup_extended();
  _setup_boot();
  _setup_mountpoint();
  _dump_pass_setup();
  _extended_changed(_partition_state->type() == PartitionType::Extended);
  _connect_signals();
  set_mountpoint(std::nullopt);
}

void CreationPartitionDialog::_connect_signals() {
  auto& form = *ui_;
  connect(form._sizeDoubleSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          guarded([this](double value) { _size_spinbox_value_changed(value); }));
  connect(form._sizeComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          guarded([this](int index) { _size_dimension_index_changed(index); }));
  connect(form._sizeHorizontalSlider, &QSlider::valueChanged, this,
          guarded([this](int value) { _size_slider_value_changed(value); }));
  connect(form._extendedCheckBox, &QCheckBox::clicked, this,
          guarded([this](bool clicked) { _extended_changed(clicked); }));
  connect(form._mountpointLineEdit, &QLineEdit::textEdited, this,
          guarded([this](const QString&) { _mountpoint_edited(); }));
  connect(form._filesystemComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          guarded([this](int) { _filesystem_changed(); }));
  connect(form._toMountCheckBox, &QCheckBox::clicked, this,
          guarded([this](bool clicked) { _to_mount_clicked(clicked); }));
  const auto validate = guarded([this](auto&&...) { _validate_data(); });
  connect(form._mountOptionsLineEdit, &QLineEdit::textEdited, this, validate);
  connect(form._dumpValueLineEdit, &QLineEdit::textEdited, this, validate);
  connect(form._passValueLineEdit, &QLineEdit::textEdited, this, validate);
  connect(form._extendedCheckBox, &QCheckBox::clicked, this, validate);
  // A size of zero and a label the file system cannot carry are refused too.
  connect(form._sizeDoubleSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          validate);
  connect(form._labelLineEdit, &QLineEdit::textEdited, this, validate);
  connect(form._okPushButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(form._cancelPushButton, &QPushButton::clicked, this, &QDialog::reject);
}

// ---- values ----

std::optional<Mountpoint> CreationPartitionDialog::mountpoint() const {
  const QString text = ui_->_mountpointLineEdit->text();
  const bool is_swap = ui_->_toMountCheckBox->isChecked();
  if (text.isEmpty() && !is_swap)
    return std::nullopt;
  return Mountpoint(text.isEmpty() ? std::nullopt : std::optional(text.toStdString()), is_swap);
}

std::vector<std::string> CreationPartitionDialog::options() const {
  if (!mountpoint())
    return {};
  static const QRegularExpression white_space(QStringLiteral("\\s+"));
  std::vector<std::string> result;
  for (const QString& part :
       ui_->_mountOptionsLineEdit->text().split(white_space, Qt::SkipEmptyParts)) {
    result.push_back(part.toStdString());
  }
  return result;
}

void CreationPartitionDialog::set_options(const std::vector<std::string>& options) {
  QStringList parts;
  for (const auto& option : options)
    parts << QString::fromStdString(option);
  ui_->_mountOptionsLineEdit->setText(parts.join(' '));
}

std::optional<std::int64_t> CreationPartitionDialog::dump_value() const {
  if (options().empty())
    return std::nullopt;
  return integer_of(ui_->_dumpValueLineEdit->text());
}

void CreationPartitionDialog::set_dump_value(std::optional<std::int64_t> value) {
  ui_->_dumpValueLineEdit->setText(text_of(value));
}

std::optional<std::int64_t> CreationPartitionDialog::pass_value() const {
  if (!dump_value())
    return std::nullopt;
  return integer_of(ui_->_passValueLineEdit->text());
}

void CreationPartitionDialog::set_pass_value(std::optional<std::int64_t> value) {
  ui_->_passValueLineEdit->setText(text_of(value));
}

std::optional<Filesystem> CreationPartitionDialog::filesystem() const {
  if (ui_->_filesystemComboBox->currentIndex() < 0)
    return std::nullopt;
  return static_cast<Filesystem>(ui_->_filesystemComboBox->currentData().toInt());
}

void CreationPartitionDialog::set_filesystem(std::optional<Filesystem> filesystem) {
  const int index =
      filesystem ? ui_->_filesystemComboBox->findData(static_cast<int>(*filesystem)) : -1;
  ui_->_filesystemComboBox->setCurrentIndex(index);
}

bool CreationPartitionDialog::to_format() const {
  if (!filesystem() || filesystem() == Filesystem::Swap || extended())
    return false;
  return ui_->_toFormatCheckBox->isChecked();
}

std::optional<std::string> CreationPartitionDialog::label() const {
  const QString text = ui_->_labelLineEdit->text();
  return text.isEmpty() ? std::nullopt : std::optional(text.toStdString());
}

void CreationPartitionDialog::set_label(const std::optional<std::string>& label) {
  ui_->_labelLineEdit->setText(label ? QString::fromStdString(*label) : QString());
}

bool CreationPartitionDialog::extended() const {
  return ui_->_extendedCheckBox->isChecked();
}

Dimension CreationPartitionDialog::selected_dimension() const {
  return static_cast<Dimension>(ui_->_sizeComboBox->currentData().toInt());
}

tevra_installer::PartitionInfo CreationPartitionDialog::partition_info() const {
  tevra_installer::PartitionInfo info;
  const auto sector_size = _partition_state->device()->sector_size;
  Size size(sector_size,
            {.value = ui_->_sizeDoubleSpinBox->value(), .dimension = selected_dimension()});
  // A value shown rounded up to hundredths may stand for more than the region.
  if (max_size_ && size.sectors() > max_size_->sectors())
    size = Size(sector_size, {.sectors = max_size_->sectors()});
  info.size = size;
  info.filesystem = filesystem();
  info.mountpoint = mountpoint();
  info.options = options();
  info.dump_value = dump_value();
  info.pass_value = pass_value();
  info.label = label();
  info.to_format = to_format();
  info.extended = extended();
  // A hidden box says nothing: the flag stays as it is. Clearing it would turn
  // a second EFI system partition on GPT into a Linux data partition.
  if (!ui_->_bootCheckBox->isHidden())
    info.boot = ui_->_bootCheckBox->isChecked();
  return info;
}

// ---- mount point ----

void CreationPartitionDialog::set_mountpoint(const std::optional<Mountpoint>& mountpoint) {
  auto& form = *ui_;
  if (!mountpoint) {
    form._mountpointLineEdit->clear();
    if (filesystem() == Filesystem::Swap) {
      form._mountpointLineEdit->setEnabled(false);
      form._toMountCheckBox->setVisible(true);
    } else {
      form._toMountCheckBox->setVisible(false);
      if (_partition_state->type() != PartitionType::Extended)
        form._mountpointLineEdit->setEnabled(true);
    }
    form._mountOptionsLineEdit->setEnabled(false);
    form._dumpValueLineEdit->setEnabled(false);
    form._passValueLineEdit->setEnabled(false);
    form._toMountCheckBox->setChecked(false);
  } else if (mountpoint->is_swap()) {
    form._mountpointLineEdit->clear();
    form._mountpointLineEdit->setEnabled(false);
    form._mountOptionsLineEdit->setEnabled(true);
    form._dumpValueLineEdit->setEnabled(true);
    form._passValueLineEdit->setEnabled(true);
    form._toMountCheckBox->setVisible(true);
    form._toMountCheckBox->setChecked(true);
  } else {
    form._mountpointLineEdit->setEnabled(true);
    form._mountpointLineEdit->setText(QString::fromStdString(mountpoint->string()));
    form._mountOptionsLineEdit->setEnabled(true);
    form._dumpValueLineEdit->setEnabled(true);
    form._passValueLineEdit->setEnabled(true);
    form._toMountCheckBox->setVisible(false);
    // A hidden, checked swap box would turn the path shown into swap.
    form._toMountCheckBox->setChecked(false);
  }
  _validate_data();
}

void CreationPartitionDialog::_mountpoint_edited() {
  const auto current = mountpoint();
  if (current)
    set_mountpoint(Mountpoint(current->string()));
  else
    set_mountpoint(std::nullopt);
}

void CreationPartitionDialog::_to_mount_clicked(bool clicked) {
  if (clicked)
    set_mountpoint(Mountpoint(std::nullopt, true));
  else
    set_mountpoint(std::nullopt);
}

// ---- validation ----

bool CreationPartitionDialog::mountpoint_is_acceptable(const Mountpoint& mountpoint) const {
  if (!mountpoint.is_valid())
    return false;
  if (mountpoint.is_swap())
    return true;
  const QString text = QString::fromStdString(mountpoint.string());
  return std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

std::optional<QString> CreationPartitionDialog::label_error() const {
  const auto chosen = filesystem();
  if (!chosen) {
    // Without a file system there is nothing to write a label into; the
    // partition's own label, shown as read, may stay.
    if (label().value_or("") == _partition_state->label().value_or(""))
      return std::nullopt;
    return QCoreApplication::translate(
        kContext,
        QT_TRANSLATE_NOOP("CreationPartitionDialog", "Choose a file system to set a label"));
  }
  try {
    tevra_installer::PartitionUtils::check_label(*chosen, label());
  } catch (const std::invalid_argument& refusal) {
    return QString::fromStdString(refusal.what());
  }
  return std::nullopt;
}

void CreationPartitionDialog::_validate_data() {
  auto& form = *ui_;
  QStringList errors;
  const auto paint = [&](QWidget* field, bool failed, const char* message) {
    field->setPalette(failed ? error_palette_ : default_palette_);
    if (failed)
      errors << QCoreApplication::translate(kContext, message);
  };
  const auto current = extended() ? std::nullopt : mountpoint();
  paint(form._mountpointLineEdit, current && !mountpoint_is_acceptable(*current),
        QT_TRANSLATE_NOOP("CreationPartitionDialog", "Invalid mountpoint"));
  paint(form._mountOptionsLineEdit, current && options().empty(),
        QT_TRANSLATE_NOOP("CreationPartitionDialog", "Mounting partition must have options"));
  paint(
      form._dumpValueLineEdit,
      current && form._mountOptionsLineEdit->text().trimmed().isEmpty() &&
          !form._dumpValueLineEdit->text().isEmpty(),
      QT_TRANSLATE_NOOP("CreationPartitionDialog", "Only mounting partition can have dump value"));
  paint(form._passValueLineEdit,
        current && form._dumpValueLineEdit->text().isEmpty() &&
            !form._passValueLineEdit->text().isEmpty(),
        QT_TRANSLATE_NOOP("CreationPartitionDialog",
                          "If partition has pass value, then it should have dump value"));
  paint(form._sizeDoubleSpinBox, form._sizeDoubleSpinBox->value() <= 0.0,
        QT_TRANSLATE_NOOP("CreationPartitionDialog", "Partition size must be greater than zero"));
  const auto refused_label = extended() ? std::nullopt : label_error();
  form._labelLineEdit->setPalette(refused_label ? error_palette_ : default_palette_);
  if (refused_label)
    errors << *refused_label;
  _set_errors_dialog_state(errors);
}

void CreationPartitionDialog::_set_errors_dialog_state(const QStringList& errors) {
  if (!errors.isEmpty()) {
    ui_->_okPushButton->hide();
    ui_->_errorsLabel->setText(errors.join('\n'));
    ui_->_errorsLabel->show();
    return;
  }
  ui_->_okPushButton->show();
  ui_->_errorsLabel->clear();
  ui_->_errorsLabel->hide();
}

// ---- set-up ----

bool CreationPartitionDialog::_is_last_partition() const {
  const PedSector partition_end = _partition_state->parted_partition()->geometry().end;
  for (const PedGeometry& geometry :
       tevra_installer::PartitionCreator::all_geometries(_partition_state->disk())) {
    if (geometry.end > partition_end)
      return false;
  }
  return true;
}

void CreationPartitionDialog::_setup_max_size() {
  const Size region_size = _partition_state->size();
  if (!_is_last_partition()) {
    max_size_ = region_size;
    return;
  }
  const PedSector start = _partition_state->parted_partition()->geometry().start;
  const PedSector last = _partition_state->device()->length - 1;
  max_size_ = Size(region_size.sector_size(), {.sectors = last - start});
}

void CreationPartitionDialog::_setup_filesystem() {
  for (const Filesystem member : tevra_installer::kFilesystems) {
    if (member == Filesystem::Unknown)
      continue;
    const auto text = member == Filesystem::Swap ? std::string_view("swap") : string(member);
    ui_->_filesystemComboBox->addItem(QString::fromUtf8(text.data(), static_cast<int>(text.size())),
                                      static_cast<int>(member));
  }
  old_filesystem_ = Filesystem::Ext4;
  ui_->_filesystemComboBox->setCurrentIndex(
      ui_->_filesystemComboBox->findData(static_cast<int>(*old_filesystem_)));
}

void CreationPartitionDialog::_setup_size_spinbox() {
  ui_->_sizeDoubleSpinBox->setMaximum(max_size_->value());
  ui_->_sizeDoubleSpinBox->setValue(max_size_->value());
}

void CreationPartitionDialog::_setup_dimension() {
  for (const Dimension member : tevra_installer::kDimensions) {
    ui_->_sizeComboBox->addItem(QString::fromStdString(string(member)), static_cast<int>(member));
    if (member == max_size_->dimension())
      break;
  }
  old_dimension_ = max_size_->dimension();
  ui_->_sizeComboBox->setCurrentIndex(
      ui_->_sizeComboBox->findData(static_cast<int>(*old_dimension_)));
}

void CreationPartitionDialog::_setup_to_format() {
  _analiz_to_format();
}

void CreationPartitionDialog::_setup_extended() {
  auto* box = ui_->_extendedCheckBox;
  box->setChecked(false);
  const bool offered = _device_state->partition_table() == DevicePartitionTable::Msdos &&
                       !_partition_state->is_logical() &&
                       !ped_disk_extended_partition(_partition_state->disk());
  box->setVisible(offered);
}

void CreationPartitionDialog::_setup_boot() {
  for (const auto& state : _device_state->partitions_states()) {
    if (state == _partition_state || !has_boot_flag(*state))
      continue;
    ui_->_bootCheckBox->setChecked(false);
    ui_->_bootCheckBox->hide();
    return;
  }
  ui_->_bootCheckBox->setChecked(has_boot_flag(*_partition_state));
  ui_->_bootCheckBox->show();
}

void CreationPartitionDialog::_setup_mountpoint() {
  error_palette_.setColor(QPalette::Base, QColor("#FFCCCC"));
}

void CreationPartitionDialog::_dump_pass_setup() {
  auto* validator = new QIntValidator(0, 99, this);
  ui_->_dumpValueLineEdit->setValidator(validator);
  ui_->_passValueLineEdit->setValidator(validator);
}

// ---- reactions ----

void CreationPartitionDialog::_analiz_to_format() {
  auto* box = ui_->_toFormatCheckBox;
  if (extended() || filesystem() == Filesystem::Swap) {
    box->hide();
    box->setEnabled(false);
    box->setChecked(false);
    return;
  }
  box->show();
  const auto chosen = filesystem();
  if (!chosen || gets_new_filesystem(*chosen)) {
    // Without a file system a format would write nothing; a new partition
    // and a new file system are always formatted.
    box->setEnabled(false);
    box->setChecked(chosen.has_value());
    return;
  }
  box->setEnabled(true);
  box->setChecked(_partition_state->to_format());
}

bool CreationPartitionDialog::gets_new_filesystem(Filesystem chosen) const {
  const auto& state = *_partition_state;
  return state.is_free_space() || state.there_is_action(ActionCode::New_partition) ||
         state.there_is_action(ActionCode::Filesystem_changed) || state.filesystem() != chosen;
}

void CreationPartitionDialog::_extended_changed(bool clicked) {
  auto& form = *ui_;
  for (QWidget* widget : std::initializer_list<QWidget*>{
           form._filesystemLabel, form._filesystemComboBox, form._mountpointLabel,
           form._mountpointLineEdit, form._mountOptionsLabel, form._mountOptionsLineEdit,
           form._dumpValueLabel, form._dumpValueLineEdit, form._passValueLabel,
           form._passValueLineEdit, form._labelLabel, form._labelLineEdit, form._toMountCheckBox}) {
    widget->setEnabled(!clicked);
  }
  _analiz_to_format();
}

void CreationPartitionDialog::_filesystem_changed() {
  const auto current = filesystem();
  if (current == Filesystem::Swap) {
    set_mountpoint(Mountpoint(std::nullopt, true));
  } else if (old_filesystem_ == Filesystem::Swap) {
    set_mountpoint(std::nullopt);
    ui_->_toFormatCheckBox->setChecked(true);
  }
  old_filesystem_ = current;
  _analiz_to_format();
  // The label's limits depend on the file system.
  _validate_data();
}

// ---- size ----

void CreationPartitionDialog::_size_spinbox_value_changed(double value) {
  if (max_size_->sectors() <= 0)
    return;
  const Size new_size(max_size_->sector_size(),
                      {.value = value, .dimension = selected_dimension()});
  auto* slider = ui_->_sizeHorizontalSlider;
  const QSignalBlocker blocker(slider);
  slider->setValue(static_cast<int>(new_size / *max_size_ * slider->maximum()));
}

void CreationPartitionDialog::_size_slider_value_changed(int value) {
  const Size max_value(max_size_->sector_size(),
                       {.sectors = max_size_->sectors(), .dimension = selected_dimension()});
  auto* spin_box = ui_->_sizeDoubleSpinBox;
  {
    const QSignalBlocker blocker(spin_box);
    spin_box->setValue(max_value.value() * value / ui_->_sizeHorizontalSlider->maximum());
  }
  // The spin box's own signal was held back; the size rule still applies.
  _validate_data();
}

void CreationPartitionDialog::_size_dimension_index_changed(int index) {
  const auto current_dimension =
      static_cast<Dimension>(ui_->_sizeComboBox->itemData(index).toInt());
  const auto sector_size = max_size_->sector_size();
  const Size old_size(sector_size,
                      {.value = ui_->_sizeDoubleSpinBox->value(), .dimension = old_dimension_});
  const Size new_size(sector_size, {.sectors = old_size.sectors(), .dimension = current_dimension});
  const Size new_max_size(sector_size,
                          {.sectors = max_size_->sectors(), .dimension = current_dimension});
  old_dimension_ = current_dimension;
  ui_->_sizeDoubleSpinBox->setMaximum(new_max_size.value());
  ui_->_sizeDoubleSpinBox->setValue(new_size.value());
}

}  // namespace tevra_installer_qt
