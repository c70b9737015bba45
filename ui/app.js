'use strict';
// The page's start. Each part keeps its own state and behaviour in its own script, loaded before
// this one (see index.html); this one wires them up in order and starts the first load.

Stored.read();
if (Bridge.demo && location.hash === '#history' && !Stored.history.length) Stored.history = Demo.history();
SettingsView.showVersion();
Bridge.listen('app-icon', (p) => { if (p) AppsView.placeIcon(p.udid, p.bundle_id, p.data); });
Bridge.listen('app-label', (p) => { if (p) AppsView.placeLabel(p.udid, p.bundle_id, p.name, p.version); });
Shell.wire();
AppsView.wire();
HistoryView.wire();
SettingsView.wire();
SettingsView.paint();
HistoryView.paintCount();
AppsView.load();
if (Bridge.demo && (location.hash === '#settings' || location.hash === '#history')) Shell.show(location.hash.slice(1));
Shell.startRest();
Shell.startWindowControls();
