// The page's start. Each part keeps its own state and behaviour in its own module; this one
// wires them up in order and starts the first load.
import { Bridge } from './bridge.js';
import { Stored } from './storage.js';
import { Shell } from './shell.js';
import { AppsView } from './apps.js';
import { HistoryView } from './history.js';
import { SettingsView } from './settings.js';
import { Space } from './space.js';

Stored.read();
SettingsView.showVersion();
Bridge.listen('app-icon', (p) => { if (p) AppsView.placeIcon(p.udid, p.bundle_id, p.data); });
Bridge.listen('app-label', (p) => { if (p) AppsView.placeLabel(p.udid, p.bundle_id, p.name, p.version); });
Shell.wire();
AppsView.wire();
HistoryView.wire();
Space.wire();
SettingsView.wire();
SettingsView.paint();
HistoryView.paintCount();
AppsView.load();
Shell.startRest();
Shell.startWindowControls();
