import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { LoginResult } from '../bridge/types';
import { render } from 'preact';
import { act } from 'preact/test-utils';

const { bridge } = await vi.hoisted(async () => {
  const { makeFakeBridge } = await import('../test/fakeApi');
  return { bridge: makeFakeBridge() };
});
vi.mock('../bridge/api', () => bridge.module);

import { LoginScreen } from './LoginScreen';

let root: HTMLElement;
let signedIn: Mock<(result: LoginResult) => void>;

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
const field = (name: string) => root.querySelector(`input[name="${name}"]`) as HTMLInputElement;
const submit = () => root.querySelector('button[type="submit"]') as HTMLButtonElement;
const type = async (name: string, value: string) => {
  await act(() => {
    field(name).value = value;
    field(name).dispatchEvent(new Event('input', { bubbles: true }));
  });
};
const press = async (button: HTMLButtonElement) => {
  await act(() => button.click());
  await flush();
};

beforeEach(async () => {
  root = document.createElement('div');
  document.body.append(root);
  signedIn = vi.fn<(result: LoginResult) => void>();
  await act(() => render(<LoginScreen onSignedIn={signedIn} />, root));
});

afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
  bridge.reset();
});

describe('LoginScreen', () => {
  it('shows step one with its texts and the user name focused', () => {
    expect(root.querySelector('.login-sub')?.textContent).toBe('Site hesabınızla giriş yapın');
    expect([...root.querySelectorAll('.field-caption')].map((c) => c.textContent)).toEqual([
      'Kullanıcı adı veya e-posta',
      'Şifre',
    ]);
    expect(submit().textContent).toBe('GİRİŞ YAP');
    expect(submit().disabled).toBe(true);
    expect(document.activeElement).toBe(field('username'));
    expect(field('username').autocomplete).toBe('username');
    expect(field('password').autocomplete).toBe('current-password');
    expect(root.querySelector('.signup-hint')?.textContent).toBe(
      'Hesabınız yok mu? morvenhald.com adresinden kayıt olun.',
    );
    expect(root.querySelector('img.login-logo')?.getAttribute('alt')).toBe('Morven Hald');
    expect(
      [...root.querySelectorAll('.link-btn')].map((b) => b.getAttribute('aria-label')),
    ).toEqual(['Discord', 'Instagram']);
  });

  it('keeps the button disabled for a user name of spaces', async () => {
    await type('username', '   ');
    await type('password', 'x');
    expect(submit().disabled).toBe(true);
  });

  it('sends the name trimmed, the password as typed and no code in step one', async () => {
    await type('username', '  ayla  ');
    await type('password', ' gizli ');
    expect(submit().disabled).toBe(false);
    await press(submit());
    expect(submit().textContent).toBe('…');
    expect(submit().disabled).toBe(true);
    expect(field('username').disabled).toBe(true);
    expect(bridge.take('login').args).toEqual(['ayla', ' gizli ', null]);
  });

  it('submits with the Enter key through the form', async () => {
    await type('username', 'ayla');
    await type('password', 'gizli');
    await act(() => {
      root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }));
    });
    expect(bridge.has('login')).toBe(true);
  });

  it('asks for the code in step two and sends it trimmed with the same name', async () => {
    await type('username', 'ayla');
    await type('password', 'gizli');
    await press(submit());
    bridge.take('login').resolve({ loggedIn: false, username: '', needsTwoFactor: true });
    await flush();
    expect(root.querySelector('.login-sub')?.textContent).toBe('İki adımlı doğrulama');
    expect(submit().textContent).toBe('DOĞRULA');
    expect(field('username').disabled).toBe(true);
    expect(field('password').disabled).toBe(true);
    expect(field('code').maxLength).toBe(8);
    expect(field('code').inputMode).toBe('numeric');
    expect(field('code').autocomplete).toBe('one-time-code');
    expect(document.activeElement).toBe(field('code'));
    expect(submit().disabled).toBe(true);
    await type('code', ' 123456 ');
    await press(submit());
    expect(bridge.take('login').args).toEqual(['ayla', 'gizli', '123456']);
  });

  it('hands a successful answer to the root', async () => {
    await type('username', 'ayla');
    await type('password', 'gizli');
    await press(submit());
    const result = { loggedIn: true, username: 'Ayla', needsTwoFactor: false };
    bridge.take('login').resolve(result);
    await flush();
    expect(signedIn).toHaveBeenCalledWith(result);
  });

  it('shows a rejection, empties password and code and keeps the step', async () => {
    await type('username', 'ayla');
    await type('password', 'gizli');
    await press(submit());
    bridge.take('login').resolve({ loggedIn: false, username: '', needsTwoFactor: true });
    await flush();
    await type('code', '000000');
    await press(submit());
    bridge.take('login').reject('Geçersiz doğrulama kodu');
    await flush();
    expect(root.querySelector('.error')?.textContent).toBe('Geçersiz doğrulama kodu');
    expect(root.querySelector('.login-sub')?.textContent).toBe('İki adımlı doğrulama');
    expect(field('password').value).toBe('');
    expect(field('code').value).toBe('');
    // The password is locked in step two: only "Geri" leads on.
    await type('code', '123456');
    expect(submit().disabled).toBe(true);
    const back = [...root.querySelectorAll('button')].find((b) => b.textContent === 'Geri')!;
    await press(back);
    expect(root.querySelector('.login-sub')?.textContent).toBe('Site hesabınızla giriş yapın');
    expect(root.querySelector('.error')).toBeNull();
    expect(field('code')).toBeNull();
    expect(field('username').value).toBe('ayla');
    await type('password', 'gizli');
    expect(submit().disabled).toBe(false);
  });

  it('clears the code when going back and sends none afterwards', async () => {
    await type('username', 'ayla');
    await type('password', 'gizli');
    await press(submit());
    bridge.take('login').resolve({ loggedIn: false, username: '', needsTwoFactor: true });
    await flush();
    await type('code', '55');
    const back = [...root.querySelectorAll('button')].find((b) => b.textContent === 'Geri')!;
    await press(back);
    await press(submit());
    expect(bridge.take('login').args).toEqual(['ayla', 'gizli', null]);
  });

  it('opens the two links by id and ignores their failures', async () => {
    const [chat, photos] = [...root.querySelectorAll('.link-btn')] as HTMLButtonElement[];
    await press(chat);
    await press(photos);
    bridge.take('openLink').reject('açılamadı');
    await flush();
    expect(bridge.take('openLink').args).toEqual(['instagram']);
    expect(vi.mocked(bridge.module.api.openLink).mock.calls[0]).toEqual(['discord']);
    expect(root.querySelector('.error')).toBeNull();
  });
});
