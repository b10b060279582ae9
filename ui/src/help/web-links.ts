// The maker's web pages, and opening an address in the user's browser.

import { webHost, type HostApi } from '../host/host-api';
import { createEl } from '../widgets/dom';
import { showModal } from '../widgets/modal';

export interface WebLink {
  label: string;
  url: string;
  description: string;
}

const site = `https://${webHost}`;

export const webLinks: readonly WebLink[] = [
  {
    label: 'Home Page',
    url: `${site}/tarnsight`,
    description: 'News, guides and the latest downloads',
  },
  {
    label: 'Release Notes',
    url: `${site}/tarnsight/releases`,
    description: 'What changed in each version',
  },
  {
    label: 'Get Help',
    url: `${site}/tarnsight/support`,
    description: 'Answers, and how to reach us',
  },
  {
    label: 'Report a Problem',
    url: `${site}/tarnsight/support#contact`,
    description: 'Tell us about a bug or a wrong reading',
  },
];

export async function openWebLink(host: HostApi, url: string): Promise<void> {
  try {
    await host.openExternal(url);
  } catch {
    const message = createEl('div');
    message.append("Your browser couldn't be opened for:", createEl('br'), url);
    showModal({
      title: "Couldn't open link",
      message,
      buttons: [{ label: 'OK', kind: 'primary' }],
    });
  }
}
