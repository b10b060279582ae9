// The help articles: six sections, twenty-six pages, static HTML. The search
// looks only at titles and keywords.

export interface HelpPage {
  id: string;
  title: string;
  keywords: string;
  html: string;
}

export interface HelpSection {
  id: string;
  title: string;
  pages: HelpPage[];
}

const k = (key: string) => `<kbd>${key}</kbd>`;
const keys = (...parts: string[]) => parts.map(k).join('+');

export const helpSections: readonly HelpSection[] = [
  {
    id: 'welcome',
    title: 'Welcome',
    pages: [
      {
        id: 'welcome-overview',
        title: 'Welcome to Tarnsight',
        keywords: 'intro introduction about what is start',
        html: `<h1>Welcome to Tarnsight</h1>
<p>Tarnsight opens an installer (<code>.msi</code>, <code>.exe</code>, <code>.msp</code>, <code>.msix</code>) and shows what it will do to the PC <em>without running it</em>: the files it installs, startup entries, services, scheduled tasks, firewall rules, right-click menu entries, PATH changes, the code it runs and who it runs as.</p>
<p>Nothing from the installer is ever executed. Windows Installer packages are read with Windows' own installer engine, opened read-only; every other format is read by Tarnsight's own parsers.</p>
<h2>What you can do</h2>
<ul>
<li><b>Overview</b>: everything the installer will change, grouped by kind, with notes and the signature.</li>
<li><b>Detail tabs</b>: the installer's own tables and entries, row by row.</li>
<li><b>Embedded</b>: the files the installer carries; step into one or save it.</li>
<li><b>Hex</b>: the raw bytes, with the evidence highlighted.</li>
</ul>
<p>New to Tarnsight? Read <em>Reading a report</em> first.</p>`,
      },
      {
        id: 'welcome-labels',
        title: 'Reading a report',
        keywords: "certain likely can't tell cant evidence label honesty verdict safe",
        html: `<h1>Reading a report</h1>
<p>Every line of a report says how it is known:</p>
<dl class="help-glossary">
<dt>Certain</dt><dd>Read from the installer's own data: an MSI table row, a script instruction, a manifest entry.</dd>
<dt>Likely</dt><dd>Inferred: a command found in the installer's code, a well-known convention of the installer type, an imported Windows API.</dd>
<dt>Can't tell</dt><dd>The installer does not say, or the data cannot be read, and Tarnsight says so instead of guessing.</dd>
</dl>
<p>Click a change to see its evidence: the table and row, or the file offset. <b>Show bytes</b> opens those bytes in the <b>Hex</b> tab.</p>
<h2>No verdicts</h2>
<p>Tarnsight is not an antivirus and never calls a file safe or malicious. The signer, the publisher and the changes are facts; deciding about them is yours.</p>`,
      },
    ],
  },
  {
    id: 'start',
    title: 'Getting Started',
    pages: [
      {
        id: 'start-open',
        title: 'Opening an installer',
        keywords: 'open file drag drop right-click explorer tab new',
        html: `<h1>Opening an installer</h1>
<p>There are three ways to open an installer:</p>
<ul>
<li><b>File → Open Installer…</b> (${keys('Ctrl', 'O')}), or the home screen's <em>Inspect Installer</em> tile.</li>
<li>Drag and drop it anywhere on the window.</li>
<li>Right-click it in Explorer and choose <em>Inspect with Tarnsight</em> (turn this on under <b>Settings → Integration</b>).</li>
</ul>
<p>Each installer opens in the current tab; ${keys('Ctrl', 'T')} opens a new tab. Stepping into an embedded payload always opens a new tab named after the chain, for example <code>python-3.13.5-amd64.exe → core.msi</code>.</p>`,
      },
      {
        id: 'start-default',
        title: 'What “default install” means',
        keywords: 'default condition checkbox feature optional first-time',
        html: `<h1>What “default install” means</h1>
<p>Many changes are gated: an MSI component's condition, an optional feature, an Inno Setup task that can be unticked. Tarnsight evaluates each gate for a first-time install on 64-bit Windows 10/11, accepting the setup's default choices, with no command-line options.</p>
<p>A gate decided from the installer's own data says so, for example <em>Only if AUTOSTARTPROGRAM (true on a default install; AUTOSTARTPROGRAM is a setup checkbox, ticked by default)</em>. One that depends on something known only at install time says <em>depends</em> and shows the raw condition.</p>`,
      },
    ],
  },
  {
    id: 'using',
    title: 'Using Tarnsight',
    pages: [
      {
        id: 'using-overview',
        title: 'Overview',
        keywords: 'overview summary changes notes warnings facts signature',
        html: `<h1>Overview</h1>
<p>The header shows the file, the installer type and what built it, and the signature as Windows judged it (offline; revocation is not looked up).</p>
<p><b>What it will do</b> lists every change grouped by kind, the lasting and PC-opening kinds first. Routine file and registry lines can be hidden in <b>Settings → Overview</b>.</p>
<p><b>Notes</b> flag things worth knowing, such as an unsigned file or a product hidden from Add/Remove Programs, and what was not readable.</p>`,
      },
      {
        id: 'using-deploy',
        title: 'Deploy: what Intune asks',
        keywords:
          'deploy intune win32 app silent install uninstall command switch behaviour restart return codes detection rule requirements architecture minimum operating system json graph sccm',
        html: `<h1>Deploy: what Intune asks</h1>
<p>The <b>Deploy</b> card answers the questions of Intune's Win32 app form, in the form's order:</p>
<ul>
<li>silent install and uninstall commands, each with a <b>Copy</b> button;</li>
<li>install behaviour (system or user) and restart behaviour;</li>
<li>return codes;</li>
<li>the requirements: architecture and minimum operating system;</li>
<li>detection: the rule to use, and others under <em>Or detect by</em>;</li>
<li>the updater.</li>
</ul>
<p>Silent commands are the switches each installer type documents. They are not read from the file or tried on it, so they are never more than <b>Likely</b>: test them. A field the installer does not answer says <em>Not read from the file</em>.</p>
<p><b>Copy Intune JSON</b> copies the card as Microsoft Graph JSON for an Intune Win32 app, with the recommended detection rule, and a line lists what Intune still needs. An installer with nothing for the form shows only its silent commands or its updater line.</p>`,
      },
      {
        id: 'using-payloads',
        title: 'Embedded files and stepping in',
        keywords:
          'payload embedded step in extract save msi burn bundle extract all files cabinet cab unpack lessmsi',
        html: `<h1>Embedded files and stepping in</h1>
<p>The <b>Embedded</b> tab lists every file an installer carries. <b>Step in</b> extracts one to a temporary folder and opens it in a new tab; <b>Save…</b> writes it to a file you choose. Files marked <em>external</em> are not inside the installer and cannot be extracted.</p>
<h2>The files an MSI installs</h2>
<p>Programs, DLLs, scripts and installers in an MSI's cabinets are listed one by one with their install paths. <b>Extract all files…</b> (on the <b>Files</b> and <b>Embedded</b> tabs of an MSI or merge module) writes every file into a new folder inside one you choose, laid out by install path: what installs to <code>C:\\Program Files\\App\\app.exe</code> goes to <code>C\\Program Files\\App\\app.exe</code>. Nothing is replaced; two files with one path are both kept, the second with its File-table key in its name.</p>
<p>The result counts the written files and lists those not written, with the reason. An MSI stepped into from a bundle often has its cabinets out of reach.</p>`,
      },
      {
        id: 'using-tables',
        title: 'MSI tables',
        keywords: 'msi table database orca raw rows property registry',
        html: `<h1>MSI tables</h1>
<p>The <b>Database</b> tab lists every table with its row count and column types; click one to see every row exactly as stored.</p>
<p>Tables Tarnsight does not interpret are listed as <em>raw only</em>, and the Overview says how many there are.</p>`,
      },
      {
        id: 'using-hex',
        title: 'Hex view',
        keywords: 'hex bytes offset evidence raw',
        html: `<h1>Hex view</h1>
<p>The <b>Hex</b> tab shows as many bytes per row as the pane fits (<b>Settings</b> can fix 8 to 64). Bytes are read on demand, so installers of any size open.</p>
<p>Type an offset, in decimal or as <code>0x</code> hexadecimal, to jump there. Evidence links with an offset open the tab with the bytes highlighted.</p>`,
      },
      {
        id: 'using-export',
        title: 'Export and hashes',
        keywords: 'export report markdown json text hash sha256 sha1',
        html: `<h1>Export and hashes</h1>
<p><b>Tools → Export Report…</b> saves the report as Markdown or JSON.</p>
<p><b>Tools → File Hashes…</b> computes the SHA-256 and SHA-1 of the whole file, to compare with the hash the publisher lists.</p>`,
      },
      {
        id: 'using-transforms',
        title: 'Transforms (.mst)',
        keywords: 'transform mst customise customize apply edits msi tables transforms property',
        html: `<h1>Transforms (.mst)</h1>
<p>A transform changes an MSI's tables as it installs: <code>msiexec /i app.msi TRANSFORMS=custom.mst</code>.</p>
<p><b>Tools → Apply Transform…</b> works from either file and shows the package without and with the transform side by side, under <em>To act on:</em>, <em>What it does differently:</em> and <em>Table edits:</em>.</p>
<p><b>Open with transform</b> opens the transformed report, named <code>app.msi + custom.mst</code>, with <em>Transform applied</em> in its header and <code>TRANSFORMS=</code> in its install command. The transform is applied in memory only; a transform made for another package is said first.</p>`,
      },
      {
        id: 'using-review',
        title: 'Review sheet (for sign-off)',
        keywords:
          'review sheet approval sign off security change approval print pdf html hash checklist',
        html: `<h1>Review sheet</h1>
<p><b>Tools → Review Sheet…</b> turns the report into a sign-off document of one or two printed pages: the package, an at-a-glance count of notable additions, what needs sign-off line by line with its certainty, the code it runs, the Deploy details, warnings, and a sign-off block.</p>
<p><b>Print / Save as PDF</b> opens Windows' print dialog; <b>Save HTML…</b> saves the page.</p>`,
      },
      {
        id: 'using-scan',
        title: 'Scanning a folder (the VBScript audit)',
        keywords:
          'scan folder share batch audit vbscript csv export deprecation 2027 software library',
        html: `<h1>Scanning a folder</h1>
<p><b>Tools → Scan a Folder…</b> or the <em>Scan a Folder</em> tile reads every installer in a folder and its subfolders, one row each.</p>
<h2>The VBScript audit</h2>
<p>Microsoft plans to stop enabling VBScript by default around 2027. The scan counts the VBScript custom actions in every MSI's CustomAction table, scheduled or not, and opens MSIs carried inside other installers (column <b>MSIs inside</b>; each is copied to the temporary folder, read and deleted).</p>
<p>An MSI that is downloaded at run time, larger than 512 MB or nested more than three deep counts as <em>not read</em>, with the reason.</p>
<h2>Working with the list</h2>
<p>Filter the rows; click a row to open its report in a new tab. <b>Export CSV</b> writes the list, with a leading apostrophe before a name that starts with <code>=</code>, <code>+</code>, <code>-</code> or <code>@</code>. <b>Stop</b> keeps the rows read so far.</p>`,
      },
      {
        id: 'using-options',
        title: 'Options: what each property does',
        keywords:
          'options properties public property command line switch msiexec desktop shortcut checkbox secure securecustomproperties build command',
        html: `<h1>Options: what each property does</h1>
<p>An MSI's <b>Options</b> tab lists every public property and what each value does on a silent install, worked out by analysing the package again with the value set and comparing with the default.</p>
<ul>
<li><b>Turns off / turns on</b>: the changes a value removes or adds.</li>
<li><b>Switches components</b>: the components a value selects.</li>
<li><b>Set or not</b>: the property is only tested as set; <code>0</code> counts as set, so <code>DESKTOPSHORTCUT=0</code> may do nothing, and the property is switched off by setting it empty.</li>
<li><b>Can't tell</b>: the effect could not be worked out.</li>
<li><b>Not read by anything visible</b>: properties nothing in the package reads.</li>
</ul>
<p><b>Use</b> picks values and the install command follows; <b>Copy</b> copies it.</p>`,
      },
      {
        id: 'using-updater',
        title: 'Updater: does the app update itself?',
        keywords:
          'updater auto update self update autoupdate turn off disable updates omaha squirrel maintenance service drift detection',
        html: `<h1>Updater: does the app update itself?</h1>
<p>An app that updates itself drifts from the version you deployed and can break detection rules. The <b>Updater</b> line gives one of four verdicts:</p>
<ul>
<li><b>Updates itself</b>: the setup installs an updater that runs on a default install.</li>
<li><b>Updates itself (the app runs its updater)</b>: the app carries its own updater and starts it itself.</li>
<li><b>May set up an updater</b>: whether the updater is installed is decided at install time.</li>
<li><b>Updater off by default</b>: the updater is a choice of the setup, not made by default.</li>
</ul>
<p>A switch that turns the updater off is shown when it is known: for an MSI, confirmed by analysing again with the property set; for Inno Setup, the setup's own documented switch; for NSIS, a switch the script reads (<b>Likely</b>).</p>
<p>No Updater line does not prove that the app never checks for updates.</p>`,
      },
      {
        id: 'using-compare',
        title: 'Comparing versions',
        keywords:
          'compare diff difference versions upgrade new old change ticket supersedence detection product code upgrade code',
        html: `<h1>Comparing versions</h1>
<p>A comparison compares what each version does, not its tables, so it works across installer types. Start it with <b>Compare with…</b>, with <b>File → Compare Two Installers…</b> or the <em>Compare Versions</em> tile, or by dropping two files.</p>
<p>The later version goes right. The sides are <em>Old</em> and <em>New</em>, or <em>Left</em> and <em>Right</em> when the versions do not tell. <b>Swap</b>, <b>Open left</b> and <b>Open right</b> act on the two files.</p>
<h2>What is shown</h2>
<ul>
<li>What to act on.</li>
<li>What it does differently: added (+), removed (−) and changed (~) lines with the differing words marked; version numbers and the package's own codes do not count as changes.</li>
<li>Deploy side by side.</li>
<li>Differing facts and embedded files.</li>
</ul>
<p><b>Copy as Markdown</b> and <b>Save…</b> write a change ticket.</p>`,
      },
    ],
  },
  {
    id: 'formats',
    title: 'Installer Types',
    pages: [
      {
        id: 'formats-msi',
        title: 'Windows Installer (MSI, MSP, MSM)',
        keywords:
          'msi msp msm patch merge module wix installshield advanced installer custom action',
        html: `<h1>Windows Installer (MSI, MSP, MSM)</h1>
<p>MSI databases are read with Windows' own installer engine, and the tables that change the PC are interpreted: File, Registry, Shortcut, ServiceInstall, Environment, Upgrade, CustomAction and the WiX and Advanced Installer extension tables.</p>
<p>Custom actions are shown with what runs, when and as whom (<code>LocalSystem</code> for deferred, non-impersonated actions in a per-machine install); a custom-action DLL can be stepped into.</p>
<p>Patches (MSP) show their metadata and target products; listing each transform's changes is not supported yet.</p>`,
      },
      {
        id: 'formats-exe',
        title: 'EXE installers',
        keywords:
          'burn bundle inno nsis squirrel 7-zip sfx advanced installer installshield install4j installbuilder bitrock download stub qt',
        html: `<h1>EXE installers</h1>
<table class="help-table">
<thead><tr><th>Type</th><th>What is read</th></tr></thead>
<tbody>
<tr><td>WiX Burn bundles</td><td>The bundle's manifest, its chain of packages and their conditions; each embedded MSI can be stepped into.</td></tr>
<tr><td>Inno Setup</td><td>The setup's files, registry entries, shortcuts, tasks and run entries. The [Code] script is scanned, neither run nor turned back into source.</td></tr>
<tr><td>NSIS</td><td>The script's instructions: files, registry writes, shortcuts, services and the commands it runs.</td></tr>
<tr><td>Squirrel</td><td>The packaged app and its per-user install folder.</td></tr>
<tr><td>7-Zip SFX, custom installers</td><td>The archive's files and the program the extractor starts.</td></tr>
<tr><td>Advanced Installer, MSI wrappers</td><td>The MSI inside, its command line and the bootstrapper's options.</td></tr>
<tr><td>InstallShield</td><td>The setup's identity and the MSI it carries, when it carries one.</td></tr>
<tr><td>install4j, InstallBuilder</td><td>The installer's identity and settings. Their payloads are not unpacked.</td></tr>
<tr><td>Download stubs</td><td>The stub itself. A download stub cannot tell what the real installer will install.</td></tr>
</tbody>
</table>
<p>An EXE of no known type shows what the file itself reveals: version, signer and imported APIs.</p>`,
      },
      {
        id: 'formats-msix',
        title: 'MSIX and AppX',
        keywords: 'msix appx bundle store manifest capabilities startup task',
        html: `<h1>MSIX and AppX</h1>
<p>MSIX packages declare what they do in <code>AppxManifest.xml</code>: identity, capabilities such as <code>runFullTrust</code>, startup tasks, right-click menus, protocols and file types. Tarnsight reads it directly, so these lines are <b>Certain</b>.</p>`,
      },
    ],
  },
  {
    id: 'settings',
    title: 'Settings',
    pages: [
      {
        id: 'settings-overview',
        title: 'Settings',
        keywords: 'settings preferences theme accent density default tab recent',
        html: `<h1>Settings</h1>
<p>Open the Settings dialog with <b>File → Settings…</b> (${keys('Ctrl', ',')}) or the home screen's <b>Settings</b> item.</p>
<ul>
<li><b>Appearance</b>: theme, accent colour and density.</li>
<li><b>Startup &amp; defaults</b>: what a new tab shows, the inspector tab an installer opens on, and how sizes are written.</li>
<li><b>Overview</b>: whether routine changes are listed and evidence is open.</li>
<li><b>Hex view</b>: bytes per row and the character encoding.</li>
<li><b>Files &amp; history</b>: how many recent items to keep, and whether closing several tabs asks first.</li>
<li><b>Integration</b>: the right-click entry.</li>
</ul>`,
      },
      {
        id: 'settings-shell',
        title: 'Right-click integration',
        keywords: 'right-click explorer context menu inspect with tarnsight shell',
        html: `<h1>Right-click integration</h1>
<p><b>Settings → Integration</b> adds <em>Inspect with Tarnsight</em> to the Explorer right-click menu for <code>.exe</code>, <code>.msi</code>, <code>.msp</code>, <code>.mst</code>, <code>.msm</code>, <code>.msix</code>, <code>.appx</code>, <code>.msixbundle</code> and <code>.appxbundle</code> files. The installer offers the same choice.</p>
<p>The entry is written per user under the current user's <code>Software\\Classes\\SystemFileAssociations</code> key. It needs no administrator rights and does not change what opens those files. On Windows 11 it sits under <em>Show more options</em>. Uninstalling Tarnsight removes it.</p>`,
      },
    ],
  },
  {
    id: 'reference',
    title: 'Reference',
    pages: [
      {
        id: 'ref-shortcuts',
        title: 'Keyboard shortcuts',
        keywords: 'keyboard shortcuts keys hotkeys',
        html: `<h1>Keyboard shortcuts</h1>
<table class="help-table">
<thead><tr><th>Keys</th><th>Action</th></tr></thead>
<tbody>
<tr><td>${keys('Ctrl', 'O')}</td><td>Open an installer</td></tr>
<tr><td>${keys('Ctrl', 'T')}</td><td>New tab</td></tr>
<tr><td>${keys('Ctrl', 'N')}</td><td>New window</td></tr>
<tr><td>${keys('Ctrl', 'W')}</td><td>Close tab</td></tr>
<tr><td>${keys('Ctrl', 'Tab')} / ${keys('Ctrl', 'Shift', 'Tab')}</td><td>Next / previous tab</td></tr>
<tr><td>${keys('Ctrl', ',')}</td><td>Settings</td></tr>
<tr><td>${k('F1')}</td><td>Help</td></tr>
<tr><td>${k('←')} / ${k('→')}, ${k('Home')} / ${k('End')}</td><td>In a report's tab bar: previous / next section, first / last</td></tr>
<tr><td>${k('Enter')} or ${k('Space')}</td><td>Open or close a change, or a group of changes</td></tr>
<tr><td>${k('Menu')} or ${keys('Shift', 'F10')}</td><td>Copy options for the focused change</td></tr>
</tbody>
</table>
<p>Dropping files: one file opens in the current tab, two are compared (an MSI with its <code>.mst</code> is shown with the transform applied), more open in a tab each.</p>`,
      },
      {
        id: 'ref-peregrim',
        title: 'Opening programs in Peregrim',
        keywords: 'peregrim pe viewer exe dll imports code signature byte open in',
        html: `<h1>Opening programs in Peregrim</h1>
<p>Tarnsight shows what an installer does. What a program inside it is (its code, its imports, a byte-by-byte signature check) is the job of Peregrim, our viewer for Windows programs.</p>
<p>When Peregrim is installed, <b>Open in Peregrim</b> is offered in the header of an EXE installer and in the signature card, and each program in the <b>Embedded</b> tab gets a <b>Peregrim</b> button. When it is not, the signature card offers a <b>Get Peregrim</b> link.</p>`,
      },
      {
        id: 'ref-support',
        title: 'Updates and support',
        keywords:
          'update check for updates new version support help contact email diagnostics log bug report problem',
        html: `<h1>Updates and support</h1>
<p><b>Help → Check for Updates</b> asks our web site for the newest version and offers the download. Tarnsight never checks on its own and never updates itself.</p>
<p><b>Help → Support</b> shows how to reach us.</p>
<p><b>Help → Copy Diagnostics</b> copies the version, the Windows version and the recent log lines for a support e-mail. The log holds the paths of files you opened, so read it first; Tarnsight sends nothing.</p>`,
      },
      {
        id: 'ref-privacy',
        title: 'Privacy',
        keywords: 'privacy offline upload telemetry network',
        html: `<h1>Privacy</h1>
<p>Tarnsight works offline. Installers are read on your PC and never uploaded. There is no telemetry and no account.</p>
<p>The only network requests are the ones you start: <b>Check for Updates</b> and links that open your browser.</p>
<p>Settings, recent files and a small log stay on the PC; uninstalling with <em>Delete the application data</em> ticked removes them.</p>`,
      },
      {
        id: 'ref-open-source',
        title: 'Open-source licenses',
        keywords: 'open source third party notices licenses credits attribution oss',
        html: `<h1>Open-source licenses</h1>
<p>Tarnsight is built with open-source components. They are listed with their licence texts in <code>THIRD-PARTY-NOTICES.txt</code> in the installation folder.</p>`,
      },
    ],
  },
];

export const DEFAULT_HELP_PAGE = 'welcome-overview';

const pages = new Map<string, { page: HelpPage; section: HelpSection }>();
for (const section of helpSections)
  for (const page of section.pages) pages.set(page.id, { page, section });

export function helpPage(id: string): HelpPage | undefined {
  return pages.get(id)?.page;
}

export function sectionOf(id: string): HelpSection | undefined {
  return pages.get(id)?.section;
}
