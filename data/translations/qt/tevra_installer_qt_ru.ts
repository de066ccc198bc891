<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>ComponentsDialog</name>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Components could not be loaded: %1</source>
        <translation>Не удалось загрузить компоненты: %1</translation>
    </message>
    <message>
        <source>Additional OS settings</source>
        <translation>Дополнительные настройки ОС</translation>
    </message>
    <message>
        <source>OS components</source>
        <translation>Компоненты ОС</translation>
    </message>
    <message>
        <source>There is nothing to choose here: the configuration offers none.</source>
        <translation>Здесь нечего выбирать: конфигурация ничего не предлагает.</translation>
    </message>
</context>
<context>
    <name>CreationPartitionDialog</name>
    <message>
        <source>Create partition</source>
        <translation>Создать раздел</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Размер</translation>
    </message>
    <message>
        <source>File system</source>
        <translation>Файловая система</translation>
    </message>
    <message>
        <source>Mount point</source>
        <translation>Точка монтирования</translation>
    </message>
    <message>
        <source>Use as swap</source>
        <translation>Использовать для подкачки</translation>
    </message>
    <message>
        <source>Mount options</source>
        <translation>Параметры монтирования</translation>
    </message>
    <message>
        <source>Dump value</source>
        <translation>Значение dump</translation>
    </message>
    <message>
        <source>Pass value</source>
        <translation>Значение pass</translation>
    </message>
    <message>
        <source>Label</source>
        <translation>Метка</translation>
    </message>
    <message>
        <source>Format partition</source>
        <translation>Форматировать раздел</translation>
    </message>
    <message>
        <source>Extended partition</source>
        <translation>Расширенный раздел</translation>
    </message>
    <message>
        <source>Boot flag</source>
        <translation>Флаг загрузки</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Invalid mountpoint</source>
        <translation>Неверная точка монтирования</translation>
    </message>
    <message>
        <source>Mounting partition must have options</source>
        <translation>У монтируемого раздела должны быть параметры</translation>
    </message>
    <message>
        <source>Only mounting partition can have dump value</source>
        <translation>Значение dump может быть только у монтируемого раздела</translation>
    </message>
    <message>
        <source>If partition has pass value, then it should have dump value</source>
        <translation>Если у раздела есть значение pass, у него должно быть и значение dump</translation>
    </message>
    <message>
        <source>Partition size must be greater than zero</source>
        <translation>Размер раздела должен быть больше нуля</translation>
    </message>
    <message>
        <source>Choose a file system to set a label</source>
        <translation>Чтобы задать метку, выберите файловую систему</translation>
    </message>
</context>
<context>
    <name>DeviceColumn</name>
    <message>
        <source>Name</source>
        <translation>Имя</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Тип</translation>
    </message>
    <message>
        <source>File system</source>
        <translation>Файловая система</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Размер</translation>
    </message>
    <message>
        <source>Label</source>
        <translation>Метка</translation>
    </message>
    <message>
        <source>Mount point</source>
        <translation>Точка монтирования</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Форматировать</translation>
    </message>
</context>
<context>
    <name>DeviceSettingsDialog</name>
    <message>
        <source>Device settings</source>
        <translation>Настройки устройства</translation>
    </message>
    <message>
        <source>Partition table</source>
        <translation>Таблица разделов</translation>
    </message>
    <message>
        <source>Install the boot loader on this disk</source>
        <translation>Установить загрузчик на этот диск</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>DeviceType</name>
    <message>
        <source>Block device</source>
        <translation>Блочное устройство</translation>
    </message>
</context>
<context>
    <name>DisksLayoutDialog</name>
    <message>
        <source>Disks layout</source>
        <translation>Разметка дисков</translation>
    </message>
    <message>
        <source>Layout</source>
        <translation>Разметка</translation>
    </message>
    <message>
        <source>Disk</source>
        <translation>Диск</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>Устройства</translation>
    </message>
    <message>
        <source>Show details</source>
        <translation>Показать подробности</translation>
    </message>
    <message>
        <source>Apply changes</source>
        <translation>Применить изменения</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Disks layout error</source>
        <translation>Ошибка разметки дисков</translation>
    </message>
    <message>
        <source>Disks layout is empty</source>
        <translation>Разметка дисков пуста</translation>
    </message>
    <message>
        <source>Write the pending changes to the disks now? Data in changed partitions is lost.</source>
        <translation>Записать изменения на диски сейчас? Данные в изменяемых разделах будут потеряны.</translation>
    </message>
    <message>
        <source>Hide details</source>
        <translation>Скрыть подробности</translation>
    </message>
</context>
<context>
    <name>EditingPartitionDialog</name>
    <message>
        <source>Edit partition</source>
        <translation>Изменить раздел</translation>
    </message>
</context>
<context>
    <name>ExtendedOptionsDialog</name>
    <message>
        <source>Extended options</source>
        <translation>Расширенные настройки</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>Язык системы</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>Дата</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Время</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Error changing time zone</source>
        <translation>Ошибка смены часового пояса</translation>
    </message>
    <message>
        <source>Error changing date time</source>
        <translation>Ошибка изменения даты и времени</translation>
    </message>
    <message>
        <source>Date time &quot;{datetime}&quot; not supported</source>
        <translation>Дата и время &quot;{datetime}&quot; не поддерживаются</translation>
    </message>
</context>
<context>
    <name>HelpDialog</name>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
</context>
<context>
    <name>InstallationManager</name>
    <message>
        <source>Installation completed with error.</source>
        <translation>Установка завершена с ошибкой.</translation>
    </message>
    <message>
        <source>Installation completed successfully.</source>
        <translation>Установка успешно завершена.</translation>
    </message>
    <message>
        <source>Installation time</source>
        <translation>Время установки</translation>
    </message>
    <message>
        <source>After pressing the finish button, the system will restarted.</source>
        <translation>После нажатия кнопки «Завершить» компьютер будет перезагружен.</translation>
    </message>
    <message>
        <source>Setup completed.</source>
        <translation>Настройка завершена.</translation>
    </message>
    <message>
        <source>Failed to setup: {steps}</source>
        <translation>Не удалось настроить: {steps}</translation>
    </message>
    <message>
        <source>See setup logs for more info.</source>
        <translation>Подробности смотрите в журнале настройки.</translation>
    </message>
    <message>
        <source>Setup completed successfully.</source>
        <translation>Настройка успешно завершена.</translation>
    </message>
    <message>
        <source>Setup time - {time}</source>
        <translation>Время настройки - {time}</translation>
    </message>
</context>
<context>
    <name>LayoutSwitchHotkeyManager</name>
    <message>
        <source>Not needed: one layout</source>
        <translation>Не требуется: раскладка одна</translation>
    </message>
    <message>
        <source>With one keyboard layout there is nothing to switch between; the choice comes back with a second layout.</source>
        <translation>С одной раскладкой клавиатуры переключаться не на что; выбор вернётся со второй раскладкой.</translation>
    </message>
</context>
<context>
    <name>LogManager</name>
    <message>
        <source>Open log</source>
        <translation>Открыть журнал</translation>
    </message>
    <message>
        <source>Open presentation</source>
        <translation>Открыть презентацию</translation>
    </message>
    <message>
        <source>Close log</source>
        <translation>Закрыть журнал</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>TevraLinux Installer</source>
        <translation>Программа установки TevraLinux</translation>
    </message>
    <message>
        <source>Installer language:</source>
        <translation>Язык программы установки:</translation>
    </message>
    <message>
        <source>I accept the terms of the license agreement</source>
        <translation>Я принимаю условия лицензионного соглашения</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Disks:</source>
        <translation>Диски:</translation>
    </message>
    <message>
        <source>Disks layout...</source>
        <translation>Разметка дисков...</translation>
    </message>
    <message>
        <source>OS components:</source>
        <translation>Компоненты ОС:</translation>
    </message>
    <message>
        <source>Select OS components</source>
        <translation>Выбрать компоненты ОС</translation>
    </message>
    <message>
        <source>Additional OS settings:</source>
        <translation>Дополнительные настройки ОС:</translation>
    </message>
    <message>
        <source>Select...</source>
        <translation>Выбрать...</translation>
    </message>
    <message>
        <source>Time zone:</source>
        <translation>Часовой пояс:</translation>
    </message>
    <message>
        <source>Extended options...</source>
        <translation>Дополнительные параметры...</translation>
    </message>
    <message>
        <source>Layout switch keys:</source>
        <translation>Переключение раскладки:</translation>
    </message>
    <message>
        <source>Host name:</source>
        <translation>Имя компьютера:</translation>
    </message>
    <message>
        <source>User name:</source>
        <translation>Имя пользователя:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Пароль:</translation>
    </message>
    <message>
        <source>Confirm password:</source>
        <translation>Подтверждение пароля:</translation>
    </message>
    <message>
        <source>Reboot after installation is complete</source>
        <translation>Перезагрузить после завершения установки</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Назад</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Установить</translation>
    </message>
    <message>
        <source>Open log</source>
        <translation>Открыть журнал</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Завершить</translation>
    </message>
    <message>
        <source>Do you really want to start installing the operating system?</source>
        <translation>Вы действительно хотите начать установку операционной системы?</translation>
    </message>
</context>
<context>
    <name>MainWindowCommon</name>
    <message>
        <source>Install confirmation</source>
        <translation>Подтверждение установки</translation>
    </message>
    <message>
        <source>Do you want to continue?</source>
        <translation>Продолжить?</translation>
    </message>
    <message>
        <source>Select OS components</source>
        <translation>Выбрать компоненты ОС</translation>
    </message>
    <message>
        <source>Installation not started</source>
        <translation>Установка не начата</translation>
    </message>
</context>
<context>
    <name>SlotGuard</name>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
</context>
<context>
    <name>Toolbar</name>
    <message>
        <source>Create device</source>
        <translation>Создать устройство</translation>
    </message>
    <message>
        <source>Clear changes</source>
        <translation>Отменить изменения</translation>
    </message>
    <message>
        <source>Create partition</source>
        <translation>Создать раздел</translation>
    </message>
    <message>
        <source>Edit partition</source>
        <translation>Изменить раздел</translation>
    </message>
    <message>
        <source>Delete partition</source>
        <translation>Удалить раздел</translation>
    </message>
    <message>
        <source>Edit device</source>
        <translation>Изменить устройство</translation>
    </message>
    <message>
        <source>Clear disk layout</source>
        <translation>Очистить разметку диска</translation>
    </message>
</context>
<context>
    <name>edition</name>
    <message>
        <source>&lt;p&gt;OSTELLE EDITION&lt;/p&gt;&lt;p&gt;OPERATING SYSTEM&lt;/p&gt;</source>
        <translation>&lt;p&gt;ОСТЕЛЛЕ&lt;/p&gt;&lt;p&gt;ОПЕРАЦИОННАЯ СИСТЕМА&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;PRAVEN EDITION&lt;/p&gt;&lt;p&gt;OPERATING SYSTEM&lt;/p&gt;</source>
        <translation>&lt;p&gt;ПРАВЕН&lt;/p&gt;&lt;p&gt;ОПЕРАЦИОННАЯ СИСТЕМА&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>text</name>
    <message>
        <source>Reboot after installation is complete</source>
        <translation>Перезагрузить после завершения установки</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Установить</translation>
    </message>
</context>
<context>
    <name>title</name>
    <message>
        <source>TevraLinux Installer</source>
        <translation>Программа установки TevraLinux</translation>
    </message>
</context>
</TS>
