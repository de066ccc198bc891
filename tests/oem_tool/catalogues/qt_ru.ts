<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>text</name>
    <message>
        <source>Unprivileged user</source>
        <translation>from Qt</translation>
    </message>
    <message>
        <source>Only Qt has it</source>
        <translation>Qt alone</translation>
    </message>
</context>
</TS>
